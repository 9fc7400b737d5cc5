#include "install/systemctl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

extern char** environ;

namespace {

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

void discard(FileActions& actions, int descriptor) {
  posix_spawn_file_actions_addopen(actions.get(), descriptor, "/dev/null", O_WRONLY, 0);
}

// Started by hand rather than through system(), which sets SIGINT to be
// ignored while it waits and so throws away one that a caller holds until
// its work is whole, and which would need a shell.
bool spawn(const std::vector<std::string>& arguments, FileActions& actions, pid_t& child) {
  std::vector<char*> words = {const_cast<char*>("systemctl"), const_cast<char*>("--user")};
  std::transform(arguments.begin(), arguments.end(), std::back_inserter(words),
                 [](const std::string& argument) { return const_cast<char*>(argument.c_str()); });
  words.push_back(nullptr);
  return posix_spawnp(&child, "systemctl", actions.get(), nullptr, words.data(), environ) == 0;
}

void wait_for(pid_t child) {
  int ignored_status = 0;
  while (waitpid(child, &ignored_status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void run_systemctl(const std::vector<std::string>& arguments, SystemctlOutput output) {
  FileActions actions;
  if (output == SystemctlOutput::discarded) {
    discard(actions, STDOUT_FILENO);
    discard(actions, STDERR_FILENO);
  }
  pid_t child = 0;
  if (spawn(arguments, actions, child)) {
    wait_for(child);
  }
}

void run_systemctl(const std::vector<std::string>& arguments, int answer) {
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), answer, STDOUT_FILENO);
  discard(actions, STDERR_FILENO);
  pid_t child = 0;
  if (spawn(arguments, actions, child)) {
    wait_for(child);
  }
}
