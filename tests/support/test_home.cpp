/*
 * Points the process environment at a scratch home and a fake systemctl, and later puts HOME and
 * PATH back. The fake is steered by environment variables and its calls are read from a log file.
 * As the environment belongs to the whole process, two of these objects must not overlap unless
 * they are strictly nested.
 */
#include "test_home.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one look the same here, so an unset one is restored as empty.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

// The old values are captured in the initializer list, before the body overwrites them.
TestHome::TestHome() : saved_home_(env_or_empty("HOME")), saved_path_(env_or_empty("PATH")) {
  home_ = base_ / "home";
  log_ = base_ / "systemctl.log";
  fs::create_directory(home_);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("PATH", (std::string(TEST_FAKES_DIR) + ":" + saved_path_).c_str(), 1);
  ::setenv("FAKE_SYSTEMCTL_LOG", log_.c_str(), 1);
  ::unsetenv("FAKE_SYSTEMCTL_LINKS");
  ::unsetenv("FAKE_SYSTEMCTL_PROBE_LOCK");
}

TestHome::~TestHome() {
  // Folders must be writable again before base_ is destroyed, which happens after this body and
  // deletes the tree.
  for (const fs::path& folder : locked_) {
    if (::geteuid() == 0) {
      // Whatever umount says, the test is over; the sandbox's mounts go with it.
      const int ignored_status = std::system(("umount '" + folder.string() + "'").c_str());
      (void)ignored_status;
    } else {
      fs::permissions(folder, fs::perms::owner_all);
    }
  }
  ::setenv("HOME", saved_home_.c_str(), 1);
  ::setenv("PATH", saved_path_.c_str(), 1);
}

std::vector<std::string> TestHome::systemctl_calls() const {
  std::vector<std::string> calls;
  // If systemctl was never called there may be no log, which gives an empty list.
  std::ifstream log(log_);
  for (std::string line; std::getline(log, line);) {
    calls.push_back(line);
  }
  return calls;
}

void TestHome::systemctl_makes_links(bool makes_links) {
  ::setenv("FAKE_SYSTEMCTL_LINKS", makes_links ? "1" : "0", 1);
}

void TestHome::systemctl_probes_lock(bool probes) {
  ::setenv("FAKE_SYSTEMCTL_PROBE_LOCK", probes ? "1" : "0", 1);
}

void TestHome::make_read_only(const fs::path& folder) {
  // Permission bits do not stop root, hence the mount. It takes two steps because the bind has to
  // exist before its remount can make it read-only.
  if (::geteuid() == 0) {
    const std::string quoted = "'" + folder.string() + "'";
    run_or_throw("mount --bind " + quoted + " " + quoted);
    run_or_throw("mount -o remount,ro,bind " + quoted);
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  locked_.push_back(folder);
}
