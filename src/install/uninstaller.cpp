#include <filesystem>
#include <stdexcept>
#include <string>

#include "install/atomic_file.h"
#include "install/flush.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/layout.h"
#include "install/texts.h"
#include "report/gui.h"

namespace {

// The last command deletes the folder that holds this script, so it stays last.
constexpr char uninstaller_script[] =
    "#!/bin/bash\n"
    "systemctl --user stop vesmar.service vesmar-updater.service\n"
    "systemctl --user disable vesmar.service vesmar-updater.service\n"
    "rm -f ~/.config/systemd/user/default.target.wants/vesmar*.service\n"
    "rm -rf ~/.vesmar ~/.vesmar-updater\n";

}  // namespace

void Installer::create_uninstaller() {
  gui_set_status(texts::status_uninstaller);
  const std::filesystem::path script_path = home_dir() / uninstaller_file;
  try {
    replace_file(script_path, uninstaller_script, 0755);
  } catch (const std::filesystem::filesystem_error& failure) {
    throw std::runtime_error(std::string(texts::uninstaller_write_failed) + ": " +
                             failure.code().message());
  }
  flush_to_disk(script_path.parent_path());
}
