#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "install/flush.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/layout.h"
#include "install/removal.h"
#include "install/systemctl.h"
#include "install/texts.h"
#include "install/update_leftovers.h"
#include "report/gui.h"

namespace fs = std::filesystem;

void Installer::cleanup_previous_install() {
  gui_set_status(texts::status_cleanup);
  check_installation_removable();
  stop_services();
  // The window names nothing it removed.
  std::vector<fs::path> removed;
  remove_installation(removed);
}

namespace {

bool exists_as_entry(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Each link before the unit file it points to, so that a removal failing on a
// unit file still counts the links that went.
std::vector<fs::path> unit_entries(const fs::path& home) {
  return {wants_folder(home) / application_unit, wants_folder(home) / updater_unit,
          unit_folder(home) / application_unit, unit_folder(home) / updater_unit};
}

// An earlier vesmar-setup's kept build, its draft and marker go too, after
// the programs: a fresh installation has nothing to go back to and no switch
// to finish. What a cut leaves of them once the programs are gone, the next
// install or uninstall removes.
std::vector<fs::path> install_folders(const fs::path& home) {
  std::vector<fs::path> folders{home / application_folder, home / updater_folder,
                                home / staging_folder};
  const std::vector<fs::path> leftovers = update_leftovers(home);
  folders.insert(folders.end(), leftovers.begin(), leftovers.end());
  return folders;
}

// The folders the removals took entries from, so that a power cut after the
// outcome cannot bring back a unit file whose program is gone.
void flush_removals(const fs::path& home) {
  for (const fs::path& folder : {wants_folder(home), unit_folder(home), home}) {
    if (fs::is_directory(folder)) {
      flush_to_disk(folder);
    }
  }
}

}  // namespace

std::vector<fs::path> Installer::installed_paths() {
  const fs::path home = home_dir();
  std::vector<fs::path> present;
  for (const std::vector<fs::path>& paths : {unit_entries(home), install_folders(home)}) {
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(present), exists_as_entry);
  }
  return present;
}

void Installer::check_installation_removable() {
  const fs::path home = home_dir();
  for (const std::vector<fs::path>& paths : {unit_entries(home), install_folders(home)}) {
    for (const fs::path& path : paths) {
      check_removable(path);
    }
  }
}

void Installer::stop_services() {
  run_systemctl({"stop", application_unit, updater_unit}, SystemctlOutput::discarded);
}

void Installer::remove_installation(std::vector<fs::path>& removed) {
  const fs::path home = home_dir();
  // Looked at first: disable removes the links before the removals below do.
  const std::vector<fs::path> present = installed_paths();
  const auto gone = [&](const fs::path& path) {
    if (std::find(present.begin(), present.end(), path) != present.end()) {
      removed.push_back(path);
    }
  };
  run_systemctl({"disable", application_unit, updater_unit}, SystemctlOutput::discarded);
  // Single-path removals: an absent path is fine, anything else raises.
  for (const fs::path& entry : unit_entries(home)) {
    fs::remove(entry);
    gone(entry);
  }
  for (const fs::path& folder : install_folders(home)) {
    remove_tree(folder);
    gone(folder);
  }
  flush_removals(home);
  run_systemctl({"daemon-reload"}, SystemctlOutput::discarded);
}
