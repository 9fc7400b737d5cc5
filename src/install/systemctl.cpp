#include "install/systemctl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "install/descriptor.h"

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

// Started by hand rather than through system() or popen(), which set SIGINT
// to be ignored while they wait and so throw away one that a caller holds
// until its work is whole; and which would need a shell.
bool spawn(const std::vector<std::string>& arguments, FileActions& actions, pid_t& child) {
  std::vector<char*> words = {const_cast<char*>("systemctl"), const_cast<char*>("--user")};
  for (const std::string& argument : arguments) {
    words.push_back(const_cast<char*>(argument.c_str()));
  }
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

std::string systemctl_output(const std::vector<std::string>& arguments) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return "";
  }
  const Descriptor reading(ends[0]);
  std::string printed;
  pid_t child = 0;
  {
    // Closed here once the child has its copy, so that reading ends when
    // the child's output does.
    const Descriptor writing(ends[1]);
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), writing.get(), STDOUT_FILENO);
    discard(actions, STDERR_FILENO);
    if (!spawn(arguments, actions, child)) {
      return "";
    }
  }
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(reading.get(), buffer, sizeof buffer);
    if (count > 0) {
      printed.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  wait_for(child);
  return printed;
}
