#include "setup/update/update_sequence.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "install/home.h"
#include "install/install_orders.h"
#include "install/installer.h"
#include "install/kept_build.h"
#include "install/layout.h"
#include "install/switch_marker.h"
#include "install/update_leftovers.h"
#include "report/gui.h"
#include "setup/user_manager/systemctl_query.h"
#include "setup/user_manager/unit_activity.h"

namespace fs = std::filesystem;

namespace {

constexpr char status_finishing[] = "Finishing the switch an earlier run left unfinished...";

std::string status_proving(const ProofWindows& windows) {
  return "Proving the build: both services active within " + std::to_string(windows.start_seconds) +
         " s, then steady for " + std::to_string(windows.proof_seconds) + " s...";
}

// Whether the build in place proves itself: what did not, or nothing. With
// the proof off, whether both units are active.
std::optional<std::string> prove(const ProofWindows& windows) {
  if (windows.proof_seconds == 0) {
    return units_not_active();
  }
  gui_set_status(status_proving(windows));
  return build_not_proven(windows);
}

// Goes back to the kept build and proves it; why names what went wrong with
// the build switched from, empty when a technician asked for it.
SwitchResult go_back(const fs::path& home, const ProofWindows& windows, const std::string& why) {
  switch_to_kept_build(home);
  const std::optional<std::string> failure = prove(windows);
  // Nothing else is switched, proved or not: the kept build is all there is.
  clear_switch_marker(home);
  if (!failure) {
    return {SwitchResult::Ending::rolled_back,
            why.empty() ? "" : why + "; the previous build runs again"};
  }
  if (why.empty()) {
    return {SwitchResult::Ending::not_proven,
            "the previous build did not prove itself: " + *failure};
  }
  return {SwitchResult::Ending::not_proven,
          why + "; the previous build did not prove itself either: " + *failure + "; both failed"};
}

// The new build in place and restarted: kept when it proves itself, taken
// back when it does not and there is a build to go back to.
SwitchResult settle_new_build(const fs::path& home, const ProofWindows& windows) {
  if (windows.proof_seconds > 0 && !user_manager_reachable()) {
    // Nothing can be proved, nor is going back any safer; the marker stays,
    // so the next run with a user manager proves the build.
    return {SwitchResult::Ending::not_proven, units_not_active().value_or("")};
  }
  const std::optional<std::string> failure = prove(windows);
  if (!failure) {
    clear_switch_marker(home);
    return {SwitchResult::Ending::proven, ""};
  }
  if (windows.proof_seconds == 0) {
    clear_switch_marker(home);
    return {SwitchResult::Ending::not_proven, *failure};
  }
  const std::string why = "the new build did not prove itself: " + *failure;
  if (!kept_build_intact(home)) {
    clear_switch_marker(home);
    return {SwitchResult::Ending::not_proven, why + "; no previous build is kept to go back to"};
  }
  return go_back(home, windows, why);
}

SwitchResult finish_marked_switch(const fs::path& home, const SwitchMarker& marker,
                                  const ProofWindows& windows) {
  gui_set_status(status_finishing);
  // Staged files of a cut run are not trusted, nor needed.
  fs::remove_all(home / staging_folder);
  const bool in_place = installed_digests(home) == marker.digests;
  if (marker.target == SwitchMarker::Target::new_build && in_place) {
    finish_switch_in_place(home, marker);
    return settle_new_build(home, windows);
  }
  if (!kept_build_intact(home)) {
    // Nothing to go back to: the installation that follows replaces it all.
    clear_switch_marker(home);
    return {SwitchResult::Ending::nothing_to_finish, ""};
  }
  const char* why = marker.target == SwitchMarker::Target::new_build
                        ? "the switch to the new build did not finish"
                        : "the switch back to the previous build did not finish";
  return go_back(home, windows, why);
}

}  // namespace

SwitchResult run_update(const ProgramSource& source, const ProofWindows& windows) {
  SwitchResult result;
  Installer::run_exclusively([&] {
    const fs::path home = home_dir();
    // What the uninstall script left is no build to keep or go back to.
    remove_update_leftovers_without_build(home);
    switch_to_new_build(home, source);
    try {
      result = settle_new_build(home, windows);
    } catch (...) {
      // A failed run leaves no staged files, whenever it failed.
      std::error_code ignored;
      fs::remove_all(home / staging_folder, ignored);
      throw;
    }
    if (result.ending == SwitchResult::Ending::proven) {
      gui_finish_success();
    }
  });
  return result;
}

SwitchResult finish_switch(const ProofWindows& windows) {
  // Looked at once more under the lock: another run may finish it first.
  if (!switch_unfinished()) {
    return {SwitchResult::Ending::nothing_to_finish, ""};
  }
  SwitchResult result;
  Installer::run_exclusively([&] {
    const fs::path home = home_dir();
    const std::optional<SwitchMarker> marker = read_switch_marker(home);
    result = marker ? finish_marked_switch(home, *marker, windows)
                    : SwitchResult{SwitchResult::Ending::nothing_to_finish, ""};
  });
  return result;
}

SwitchResult switch_back(const ProofWindows& windows) {
  SwitchResult result;
  Installer::run_exclusively([&] {
    const fs::path home = home_dir();
    if (!build_installed(home)) {
      throw std::runtime_error("no build is installed to roll back from; nothing was changed");
    }
    if (!kept_build_digests(home)) {
      throw std::runtime_error("no previous build is kept; nothing was changed");
    }
    result = go_back(home, windows, "");
  });
  return result;
}

bool switch_unfinished() {
  try {
    const fs::path home = home_dir();
    return read_switch_marker(home).has_value() && build_installed(home);
  } catch (const std::exception&) {
    return false;
  }
}
