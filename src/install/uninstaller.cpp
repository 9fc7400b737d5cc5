#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "install/flush.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/texts.h"
#include "ui/gui.h"

namespace {

constexpr char uninstaller_script[] =
    "#!/bin/bash\n"
    "systemctl --user stop vesmar.service vesmar-updater.service\n"
    "systemctl --user disable vesmar.service vesmar-updater.service\n"
    "rm -f ~/.config/systemd/user/default.target.wants/vesmar*.service\n"
    "rm -rf ~/.vesmar ~/.vesmar-updater\n";

}  // namespace

void Installer::create_uninstaller() {
  gui_set_status(texts::status_uninstaller);
  const std::filesystem::path script_path = home_dir() / ".vesmar/uninstall_vesmar.sh";
  std::ofstream script(script_path);
  script << uninstaller_script;
  chmod(script_path.c_str(), 0755);
  script.close();
  if (!script) {
    throw std::runtime_error(texts::uninstaller_write_failed);
  }
  flush_to_disk(script_path);
  flush_to_disk(script_path.parent_path());
}
