#include "install/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install/descriptor.h"
#include "install/errno_failure.h"
#include "install/flush.h"

namespace fs = std::filesystem;

namespace {

// Hidden, and with no unit suffix, so the user manager never reads it as a unit.
fs::path temporary_beside(const fs::path& path) {
  // "a.service" becomes ".a.service.new"; the same folder keeps the rename within one file system.
  return path.parent_path() / ("." + path.filename().string() + ".new");
}

void write_new_file(const fs::path& temporary, const std::string& text, mode_t mode) {
  const int descriptor =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (descriptor < 0) {
    raise_errno("cannot create", temporary, errno);
  }
  try {
    if (!write_all(descriptor, text.data(), text.size())) {
      raise_errno("cannot write", temporary, errno);
    }
    // The umask does not narrow what the caller asked for.
    if (::fchmod(descriptor, mode) != 0) {
      raise_errno("cannot set the mode of", temporary, errno);
    }
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  if (::close(descriptor) != 0) {
    raise_errno("cannot write", temporary, errno);
  }
}

}  // namespace

void replace_file(const fs::path& path, const std::string& text, mode_t mode) {
  const fs::path temporary = temporary_beside(path);
  try {
    write_new_file(temporary, text, mode);
    flush_to_disk(temporary);
    fs::rename(temporary, path);
  } catch (...) {
    // A separate error code, so the first failure is the one rethrown.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}
