#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_folder.h"

// A throwaway HOME for one test, with the recording stand-in for systemctl
// first on PATH. Restores HOME and PATH and removes everything on exit.
class TestHome {
 public:
  TestHome();
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::filesystem::path& path() const { return home_; }
  std::filesystem::path operator/(const std::string& relative) const { return home_ / relative; }

  // Each systemctl invocation's arguments, in order.
  std::vector<std::string> systemctl_calls() const;
  // Whether "enable" makes the wants-link itself, as the real one does.
  void systemctl_makes_links(bool makes_links);
  // Whether each systemctl call also records if the installation lock on
  // HOME was held by someone else at that moment.
  void systemctl_probes_lock(bool probes);

  // Makes an existing folder read-only for root as well: nothing in it can
  // be removed or created. A read-only bind mount for root, no write
  // permission otherwise. Undone on exit.
  void make_read_only(const std::filesystem::path& folder);

 private:
  ScratchFolder base_;
  std::filesystem::path home_;
  std::filesystem::path log_;
  std::string saved_home_;
  std::string saved_path_;
  std::vector<std::filesystem::path> locked_;
};
