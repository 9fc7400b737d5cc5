#include "setup/command_line/update_sequence.h"

#include <filesystem>
#include <system_error>

#include "install/components.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/shell.h"
#include "install/staging.h"
#include "install/switch_readiness.h"
#include "install/texts.h"
#include "report/gui.h"
#include "setup/command_line/held_signals.h"
#include "setup/user_manager/unit_activity.h"

namespace fs = std::filesystem;

namespace {

const Component* const both_components[] = {&application_component, &updater_component};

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

// What the new build no longer has: the temporaries of a window's run that
// ended before its rename, and the emptied staging folder.
void remove_leftovers(const fs::path& home) {
  for (const Component* component : both_components) {
    fs::remove(home / component->temporary_file);
  }
  fs::remove_all(home / staging_folder);
}

// Every step replaces a whole file by a rename, so a boot at any instant
// finds each program and each unit file of the old build or of the new one,
// linked; nothing is removed before its replacement is in place, and what
// the application keeps in its folders is left alone. The services go over
// to the new build in one restart at the end.
void switch_to_staged_build(const fs::path& home) {
  const HeldSignals held;
  gui_set_status(texts::status_cleanup);
  for (const Component* component : both_components) {
    Installer::place_component(*component, staged_file(home, *component));
  }
  Installer::register_services();
  Installer::create_uninstaller();
  remove_leftovers(home);
  run_command("systemctl --user restart vesmar.service vesmar-updater.service");
}

}  // namespace

std::optional<std::string> run_update(const ProgramSource& source) {
  std::optional<std::string> inactive;
  Installer::run_exclusively([&] {
    const fs::path home = home_dir();
    // What a run that was cut off (a kill, a power cut) staged is not trusted;
    // the installation it left is whole whenever it was cut.
    fs::remove_all(home / staging_folder);
    stage_both(home, source);
    try {
      prepare_switch(home);
      switch_to_staged_build(home);
    } catch (...) {
      // A failed run leaves no staged files, whenever it failed.
      std::error_code ignored;
      fs::remove_all(home / staging_folder, ignored);
      throw;
    }
    inactive = units_not_active();
    if (!inactive) {
      gui_finish_success();
    }
  });
  return inactive;
}
