#include "install/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

// Spawned and waited for by hand rather than through system(), which sets
// SIGINT to be ignored while it waits and so throws away one that a caller
// holds until its work is whole.
void run_command(const char* command_line) {
  const char* const arguments[] = {"sh", "-c", command_line, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(arguments),
                  environ) != 0) {
    return;
  }
  int ignored_status = 0;
  while (waitpid(child, &ignored_status, 0) < 0 && errno == EINTR) {
  }
}
