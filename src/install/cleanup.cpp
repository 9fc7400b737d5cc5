#include <filesystem>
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

std::vector<fs::path> Installer::remove_installation(StagingFolder staging) {
  run_command("systemctl --user stop vesmar.service vesmar-updater.service >/dev/null 2>&1");
  run_command("systemctl --user disable vesmar.service vesmar-updater.service >/dev/null 2>&1");

  const fs::path home = home_dir();
  std::vector<fs::path> removed;
  // Single-path removals: an absent path is fine, anything else raises.
  for (const fs::path& path :
       {unit_folder(home) / application_unit, unit_folder(home) / updater_unit,
        wants_folder(home) / application_unit, wants_folder(home) / updater_unit}) {
    if (fs::remove(path)) {
      removed.push_back(path);
    }
  }
  std::vector<fs::path> folders = {home / ".vesmar", home / ".vesmar-updater"};
  if (staging == StagingFolder::remove) {
    folders.push_back(home / staging_folder);
  }
  for (const fs::path& folder : folders) {
    if (fs::remove_all(folder) > 0) {
      removed.push_back(folder);
    }
  }

  run_command("systemctl --user daemon-reload >/dev/null 2>&1");
  return removed;
}
