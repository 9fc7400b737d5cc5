#include "setup/command_line/update_sequence.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "install/components.h"
#include "install/flush.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/shell.h"
#include "install/staging.h"
#include "install/switch_readiness.h"
#include "install/texts.h"
#include "install/unit_paths.h"
#include "report/gui.h"
#include "setup/command_line/held_signals.h"
#include "setup/switch/kept_build.h"
#include "setup/switch/marker.h"
#include "setup/user_manager/systemctl_query.h"
#include "setup/user_manager/unit_activity.h"
#include "transfer/hasher.h"

namespace fs = std::filesystem;

namespace {

const Component* const both_components[] = {&application_component, &updater_component};

constexpr char status_finishing[] = "Finishing the switch an earlier run left unfinished...";
constexpr char status_going_back[] = "Switching back to the previous build...";

std::string status_proving(const ProofWindows& windows) {
  return "Proving the build: both services active within " + std::to_string(windows.start_seconds) +
         " s, then steady for " + std::to_string(windows.proof_seconds) + " s...";
}

// Both programs verified and on the disk in the staging folder. A failure
// takes the run's own staged files with it: a failed update leaves the
// disk as it found it.
void stage_both(const fs::path& home, const ProgramSource& source) {
  try {
    for (const Component* component : both_components) {
      Installer::stage_component(*component, staged_file(home, *component), source);
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(home / staging_folder, ignored);
    throw;
  }
}

BuildDigests staged_digests(const fs::path& home) {
  return {Hasher::sha256_file(staged_file(home, application_component)),
          Hasher::sha256_file(staged_file(home, updater_component))};
}

// What the new build no longer has: the temporaries of a window's run that
// ended before its rename, and the emptied staging folder.
void remove_leftovers(const fs::path& home) {
  for (const Component* component : both_components) {
    fs::remove(home / component->temporary_file);
  }
  fs::remove_all(home / staging_folder);
}

// Both units on the build in place, and the marker saying so: what follows
// is the proof.
void restart_services(const fs::path& home, SwitchMarker marker) {
  run_command("systemctl --user restart vesmar.service vesmar-updater.service");
  marker.phase = SwitchMarker::Phase::proving;
  write_switch_marker(home, marker);
}

// Every step replaces a whole file by a rename, so a boot at any instant
// finds each program and each unit file of the old build or of the new one,
// linked; nothing is removed before its replacement is in place, and what
// the application keeps in its folders is left alone. The marker stands from
// before the first rename. The services go over to the new build in one
// restart at the end.
void switch_to_staged_build(const fs::path& home, const BuildDigests& staged) {
  const HeldSignals held;
  gui_set_status(texts::status_cleanup);
  const SwitchMarker marker{SwitchMarker::Target::new_build, SwitchMarker::Phase::switching,
                            staged};
  write_switch_marker(home, marker);
  for (const Component* component : both_components) {
    Installer::place_component(*component, staged_file(home, *component));
  }
  Installer::register_services();
  Installer::create_uninstaller();
  remove_leftovers(home);
  restart_services(home, marker);
}

// The component a file of a build is the program of; null for the others.
const Component* program_of(const BuildFile& file) {
  for (const Component* component : both_components) {
    if (std::string_view(file.installed) == component->final_file) {
      return component;
    }
  }
  return nullptr;
}

void rename_into_place(const fs::path& staged, const fs::path& final_path) {
  fs::rename(staged, final_path);
  flush_to_disk(final_path.parent_path());
}

// The same switch, with the kept build's own files, checked against their
// record first: programs, unit files, uninstaller, each in one rename.
void switch_to_kept_build(const fs::path& home) {
  gui_set_status(status_going_back);
  const BuildDigests kept = stage_kept_build(home);
  const HeldSignals held;
  const SwitchMarker marker{SwitchMarker::Target::kept_build, SwitchMarker::Phase::switching, kept};
  write_switch_marker(home, marker);
  fs::create_directories(unit_folder(home));
  for (const BuildFile& file : build_files) {
    const fs::path staged = staged_kept_file(home, file);
    if (const Component* program = program_of(file)) {
      Installer::place_component(*program, staged);
    } else {
      rename_into_place(staged, home / file.installed);
    }
  }
  Installer::enable_services();
  remove_leftovers(home);
  restart_services(home, marker);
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
  if (!kept_build_digests(home)) {
    clear_switch_marker(home);
    return {SwitchResult::Ending::not_proven, why + "; no previous build is kept to go back to"};
  }
  return go_back(home, windows, why);
}

// The marker's new build is in place: its unit files and uninstaller written
// again, in case the cut came before their renames, then restarted and proved.
SwitchResult finish_in_place(const fs::path& home, const SwitchMarker& marker,
                             const ProofWindows& windows) {
  {
    const HeldSignals held;
    Installer::register_services();
    Installer::create_uninstaller();
    remove_leftovers(home);
    restart_services(home, marker);
  }
  return settle_new_build(home, windows);
}

SwitchResult finish_marked_switch(const fs::path& home, const SwitchMarker& marker,
                                  const ProofWindows& windows) {
  gui_set_status(status_finishing);
  // Staged files of a cut run are not trusted, nor needed.
  fs::remove_all(home / staging_folder);
  const bool in_place = installed_digests(home) == marker.digests;
  if (marker.target == SwitchMarker::Target::new_build && in_place) {
    return finish_in_place(home, marker, windows);
  }
  if (!kept_build_digests(home)) {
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
    // What a run that was cut off (a kill, a power cut) staged is not trusted;
    // the installation it left is whole whenever it was cut.
    fs::remove_all(home / staging_folder);
    stage_both(home, source);
    try {
      prepare_switch(home);
      const BuildDigests staged = staged_digests(home);
      keep_installed_build(home);
      switch_to_staged_build(home, staged);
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
    if (!kept_build_digests(home)) {
      throw std::runtime_error("no previous build is kept; nothing was changed");
    }
    result = go_back(home, windows, "");
  });
  return result;
}

bool switch_unfinished() {
  try {
    return read_switch_marker(home_dir()).has_value();
  } catch (const std::exception&) {
    return false;
  }
}
