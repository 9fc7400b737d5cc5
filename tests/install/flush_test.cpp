#include "install/flush.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The error a flush of path raises, or a default error when it raises none.
fs::filesystem_error flush_error(const fs::path& path) {
  try {
    flush_to_disk(path);
  } catch (const fs::filesystem_error& error) {
    return error;
  }
  return fs::filesystem_error("no error", std::error_code());
}

}  // namespace

TEST(Flush, AFailedFlushRaisesWithThePathAndTheReason) {
  // A device that cannot be synchronised stands for a disk that fails.
  const fs::filesystem_error unsupported = flush_error("/dev/null");
  EXPECT_EQ(unsupported.path1(), "/dev/null");
  EXPECT_EQ(unsupported.code().value(), EINVAL);

  const fs::filesystem_error missing = flush_error("/nonexistent/Vesmar.tmp");
  EXPECT_EQ(missing.path1(), "/nonexistent/Vesmar.tmp");
  EXPECT_EQ(missing.code().value(), ENOENT);
}
