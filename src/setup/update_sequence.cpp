#include "setup/update_sequence.h"

#include <filesystem>

#include "install/components.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/staging.h"
#include "setup/unit_activity.h"
#include "ui/gui.h"

namespace fs = std::filesystem;

namespace {

const Component* const both_components[] = {&application_component, &updater_component};

}  // namespace

std::optional<std::string> run_update(const ProgramSource& source) {
  std::optional<std::string> inactive;
  Installer::run_exclusively([&] {
    const fs::path home = home_dir();
    // What a run that was cut off (a kill, a power cut) staged is not trusted.
    fs::remove_all(home / staging_folder);
    for (const Component* component : both_components) {
      Installer::stage_component(*component, staged_file(home, *component), source);
    }
    // From here to the services' start only renames and flushes: the kiosk's
    // time without its application does not grow with the programs' size.
    Installer::cleanup_previous_install(StagingFolder::keep);
    for (const Component* component : both_components) {
      Installer::place_component(*component, staged_file(home, *component));
    }
    fs::remove_all(home / staging_folder);
    Installer::create_services();
    Installer::create_uninstaller();
    inactive = units_not_active();
    if (!inactive) {
      gui_finish_success();
    }
  });
  return inactive;
}
