#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "install/home.h"
#include "install/installer.h"
#include "install/shell.h"
#include "install/staging.h"
#include "install/texts.h"
#include "install/unit_paths.h"
#include "ui/gui.h"

namespace fs = std::filesystem;

void Installer::cleanup_previous_install(StagingFolder staging) {
  gui_set_status(texts::status_cleanup);
  remove_installation(staging);
}

namespace {

bool exists_as_entry(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

std::vector<fs::path> Installer::remove_installation(StagingFolder staging) {
  const fs::path home = home_dir();
  const std::vector<fs::path> entries = {
      unit_folder(home) / application_unit, unit_folder(home) / updater_unit,
      wants_folder(home) / application_unit, wants_folder(home) / updater_unit};
  std::vector<fs::path> folders = {home / ".vesmar", home / ".vesmar-updater"};
  if (staging == StagingFolder::remove) {
    folders.push_back(home / staging_folder);
  }
  // Looked at first: disable removes the links before the removals below do.
  std::vector<fs::path> present;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(present), exists_as_entry);
  std::copy_if(folders.begin(), folders.end(), std::back_inserter(present), exists_as_entry);

  run_command("systemctl --user stop vesmar.service vesmar-updater.service >/dev/null 2>&1");
  run_command("systemctl --user disable vesmar.service vesmar-updater.service >/dev/null 2>&1");
  // Single-path removals: an absent path is fine, anything else raises.
  for (const fs::path& entry : entries) {
    fs::remove(entry);
  }
  for (const fs::path& folder : folders) {
    fs::remove_all(folder);
  }
  run_command("systemctl --user daemon-reload >/dev/null 2>&1");
  return present;
}
