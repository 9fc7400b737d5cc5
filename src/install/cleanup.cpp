#include <filesystem>

#include "install/home.h"
#include "install/installer.h"
#include "install/shell.h"
#include "install/texts.h"
#include "install/unit_paths.h"
#include "ui/gui.h"

namespace fs = std::filesystem;

void Installer::cleanup_previous_install() {
  gui_set_status(texts::status_cleanup);
  run_command("systemctl --user stop vesmar.service vesmar-updater.service >/dev/null 2>&1");
  run_command("systemctl --user disable vesmar.service vesmar-updater.service >/dev/null 2>&1");

  const fs::path home = home_dir();
  // Single-path removals: an absent path is fine, anything else raises.
  fs::remove(unit_folder(home) / application_unit);
  fs::remove(unit_folder(home) / updater_unit);
  fs::remove(wants_folder(home) / application_unit);
  fs::remove(wants_folder(home) / updater_unit);
  fs::remove_all(home / ".vesmar");
  fs::remove_all(home / ".vesmar-updater");

  run_command("systemctl --user daemon-reload >/dev/null 2>&1");
}
