/*
 * Copies a program out of a sample bundle with copy_bundled_program and checks both the reported
 * end and what lies at the destination. The table changes the bundled file in one way per case and
 * gives the size to be taken as recorded. Where the copy does not succeed, the destination must
 * exist and be empty, whatever it held before. A separate test covers a size above
 * program_size_limit.
 */
#include "setup/bundle/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/components.h"
#include "sample_bundle.h"
#include "scratch_folder.h"
#include "transfer/program_bounds.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Copy {
  const char* name;
  // Done to the bundle's application, which is "program" as fetched.
  void (*change)(const fs::path& program);
  // Handed to the copy directly, so it need not agree with the sizes in the sample's bundle.json.
  std::uintmax_t recorded_size;
  BundledCopy result;
  // What the destination holds afterwards; the stale text must be gone even when nothing was
  // copied.
  const char* written;
};

class CopiedProgram : public testing::TestWithParam<Copy> {};

TEST_P(CopiedProgram, IsExactlyTheRecordedSizeOrNothing) {
  const ScratchFolder scratch;
  write_sample_bundle(scratch / "bundle", "program");
  GetParam().change(scratch / "bundle" / "Vesmar.lin");
  const fs::path destination = scratch / "staged";
  // What an earlier run left under the staging name is never taken for the copy.
  std::ofstream(destination) << "stale";
  EXPECT_EQ(copy_bundled_program(scratch / "bundle", application_component,
                                 GetParam().recorded_size, destination)
                .end,
            GetParam().result);
  EXPECT_EQ(read(destination), GetParam().written);
}

// "program" has 7 bytes: the added "+" makes 8 and "progra" has 6, so both miss the recorded 7 by
// one, on either side.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopiedProgram,
    testing::Values(
        Copy{"as_recorded", [](const fs::path&) {}, 7, BundledCopy::copied, "program"},
        Copy{"empty_as_recorded", [](const fs::path& p) { std::ofstream{p}; }, 0,
             BundledCopy::copied, ""},
        Copy{"longer", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "+"; }, 7,
             BundledCopy::other_size, ""},
        Copy{"shorter", [](const fs::path& p) { std::ofstream(p) << "progra"; }, 7,
             BundledCopy::other_size, ""},
        Copy{"missing", [](const fs::path& p) { fs::remove(p); }, 7, BundledCopy::failed, ""},
        Copy{"a_link",
             [](const fs::path& p) {
               // The file moved out still has the right 7 bytes and the link leads to it, so being
               // a link is the only ground for failure.
               fs::rename(p, p.parent_path().parent_path() / "outside.lin");
               fs::create_symlink("../outside.lin", p);
             },
             7, BundledCopy::failed, ""},
        Copy{"a_fifo",
             [](const fs::path& p) {
               // A FIFO without a writer would block an ordinary open for reading, so the copy has
               // to fail rather than wait. The recorded size is 0, so a size check alone would not
               // rule it out.
               fs::remove(p);
               ::mkfifo(p.c_str(), 0600);
             },
             0, BundledCopy::failed, ""}),
    [](const testing::TestParamInfo<Copy>& info) { return info.param.name; });

TEST(CopiedProgram, ARecordedSizeBeyondTheLimitIsRefusedWithTheDownloadsCause) {
  const ScratchFolder scratch;
  write_sample_bundle(scratch / "bundle", "program");
  // One byte above the limit, the smallest size that has to be refused.
  const auto beyond = static_cast<std::uintmax_t>(program_size_limit()) + 1;
  // As large as recorded, so that only the bound can refuse it.
  fs::resize_file(scratch / "bundle" / "Vesmar.lin", beyond);
  const CopyOutcome copy =
      copy_bundled_program(scratch / "bundle", application_component, beyond, scratch / "staged");
  EXPECT_EQ(copy.end, BundledCopy::refused);
  // A size over the limit must not be reported as a full disk.
  EXPECT_FALSE(copy.out_of_space);
  EXPECT_EQ(fs::file_size(scratch / "staged"), 0u);
  // The message gives the limit in MiB, dividing the bytes by 1024 twice: a limit of 3145728 bytes
  // would read as 3 MiB.
  EXPECT_EQ(copy.cause, "larger than " + std::to_string(program_size_limit() / 1024 / 1024) +
                            " MiB, the most a program may be");
}

}  // namespace
