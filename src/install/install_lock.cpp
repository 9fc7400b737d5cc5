/*
 * Holds a lock through an open directory descriptor: the constructor opens and flocks it or
 * throws, and the destructor's close releases it.
 */
#include "install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "install/errno_failure.h"
#include "install/texts.h"

namespace fs = std::filesystem;

InstallLock::InstallLock(const fs::path& home)
    // Close-on-exec, so the systemctl it runs does not hold it too.
    : descriptor_(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (descriptor_ < 0) {
    raise_errno("cannot open the home directory", home, errno);
  }
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno; closed here because a throwing constructor
    // never reaches the destructor.
    const int error = errno;
    ::close(descriptor_);
    if (error == EWOULDBLOCK) {
      throw std::runtime_error(texts::installation_running);
    }
    raise_errno("cannot lock the home directory", home, error);
  }
}

InstallLock::~InstallLock() { ::close(descriptor_); }
