/*
 * Fills in the environment variables that lead systemctl --user to its manager. Commands started
 * later inherit them, so this has to run before the first query.
 */
#include "setup/user_manager/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A variable set to an empty string counts as unset.
bool is_unset(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || value[0] == '\0';
}

}  // namespace

void adopt_user_runtime_folder() {
  if (!is_unset("XDG_RUNTIME_DIR")) {
    return;
  }
  // For user ID 1000 this gives /run/user/1000.
  const std::string folder = "/run/user/" + std::to_string(::getuid());
  struct stat info {};
  // lstat: a link there could point anywhere; only the user's own folder counts.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return;
  }
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  const std::string bus = folder + "/bus";
  if (is_unset("DBUS_SESSION_BUS_ADDRESS") && ::lstat(bus.c_str(), &info) == 0 &&
      S_ISSOCK(info.st_mode)) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  }
}
