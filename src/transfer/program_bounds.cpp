#include "transfer/program_bounds.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

std::int64_t program_size_limit() {
  return std::int64_t{VESMAR_PROGRAM_SIZE_LIMIT_MIB} * 1024 * 1024;
}

std::string size_limit_text() {
  return "larger than " + std::to_string(VESMAR_PROGRAM_SIZE_LIMIT_MIB) +
         " MiB, the most a program may be";
}

std::string no_space_text() {
  return "no space left: the download would leave less than " +
         std::to_string(disk_reserve / 1024 / 1024) + " MiB free on its file system";
}

FreeSpace free_space(int descriptor) {
  struct statvfs facts {};
  if (::fstatvfs(descriptor, &facts) != 0) {
    return {0, errno};
  }
  return {static_cast<std::int64_t>(facts.f_bavail) * static_cast<std::int64_t>(facts.f_frsize), 0};
}

std::string space_refusal(const FreeSpace& space, std::int64_t wanted) {
  if (space.error != 0) {
    return std::string("cannot tell the free space of its file system: ") +
           std::strerror(space.error);
  }
  if (space.bytes - wanted < disk_reserve) {
    return no_space_text();
  }
  return {};
}
