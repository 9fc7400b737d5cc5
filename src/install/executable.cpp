/*
 * Sets the mode with one chmod and turns a failure's errno into an exception.
 */
#include "install/executable.h"

#include <sys/stat.h>

#include <cerrno>

#include "install/errno_failure.h"

void make_executable(const std::filesystem::path& program) {
  if (::chmod(program.c_str(), 0755) != 0) {
    raise_errno("cannot make executable", program, errno);
  }
}
