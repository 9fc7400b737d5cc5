#include "install/install_orders.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <system_error>

#include "install/build_files.h"
#include "install/components.h"
#include "install/flush.h"
#include "install/held_signals.h"
#include "install/installer.h"
#include "install/kept_build.h"
#include "install/layout.h"
#include "install/switch_readiness.h"
#include "install/systemctl.h"
#include "install/texts.h"
#include "report/gui.h"
#include "transfer/hasher.h"

namespace fs = std::filesystem;

// The window's run, on a kiosk that may hold anything of an earlier
// installation: a clean slate first, since the person at the window wants
// the installation as a fresh one and nothing else runs there meanwhile;
// then each program fetched and placed, the services, the uninstaller last,
// once what it removes is all there.
void Installer::run() {
  run_exclusively([] {
    cleanup_previous_install();
    fetch_component(application_component);
    install_updater();
    create_services();
    create_uninstaller();
    gui_finish_success();
  });
}

namespace {

const Component* const both_components[] = {&application_component, &updater_component};

constexpr char status_going_back[] = "Switching back to the previous build...";

// Both programs verified and on the disk in the staging folder.
void stage_both(const fs::path& home, const ProgramSource& source) {
  for (const Component* component : both_components) {
    Installer::stage_component(*component, staged_file(home, *component), source);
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
  run_systemctl({"restart", application_unit, updater_unit}, SystemctlOutput::shown);
  marker.phase = SwitchMarker::Phase::proving;
  write_switch_marker(home, marker);
}

// The rest of a switch once both programs are in place.
void complete_switch(const fs::path& home, const SwitchMarker& marker) {
  Installer::register_services();
  Installer::create_uninstaller();
  remove_leftovers(home);
  restart_services(home, marker);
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
  complete_switch(home, marker);
}

// The component a file of a build is the program of; null for the others.
const Component* program_of(const BuildFile& file) {
  const auto* const found = std::find_if(
      std::begin(both_components), std::end(both_components),
      [&](const Component* component) { return file.installed == component->final_file; });
  return found == std::end(both_components) ? nullptr : *found;
}

void rename_into_place(const fs::path& staged, const fs::path& final_path) {
  fs::rename(staged, final_path);
  flush_to_disk(final_path.parent_path());
}

}  // namespace

void switch_to_new_build(const fs::path& home, const ProgramSource& source) {
  try {
    // What a run that was cut off (a kill, a power cut) staged is not
    // trusted; the installation it left is whole whenever it was cut.
    fs::remove_all(home / staging_folder);
    stage_both(home, source);
    prepare_switch(home);
    const BuildDigests staged = staged_digests(home);
    keep_installed_build(home);
    switch_to_staged_build(home, staged);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(home / staging_folder, ignored);
    throw;
  }
}

void finish_switch_in_place(const fs::path& home, const SwitchMarker& marker) {
  const HeldSignals held;
  complete_switch(home, marker);
}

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
