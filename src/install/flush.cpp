/*
 * Opens a path read-only, which serves files and folders alike, and calls fsync on it.
 */
#include "install/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "install/errno_failure.h"

namespace fs = std::filesystem;

void flush_to_disk(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    raise_errno("cannot flush to disk", path, errno);
  }
  const int flushed = ::fsync(descriptor);
  // Saved first, since close may change errno.
  const int error = errno;
  ::close(descriptor);
  if (flushed != 0) {
    raise_errno("cannot flush to disk", path, error);
  }
}

void flush_folders_up_to(const fs::path& folder, const fs::path& home) {
  for (fs::path current = folder;; current = current.parent_path()) {
    flush_to_disk(current);
    // The root is its own parent, which ends the walk when home is not above folder.
    if (current == home || current == current.parent_path()) {
      return;
    }
  }
}
