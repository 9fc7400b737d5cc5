#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "install/atomic_file.h"
#include "install/flush.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/layout.h"
#include "install/systemctl.h"
#include "install/texts.h"
#include "install/unit_files.h"
#include "report/gui.h"

namespace fs = std::filesystem;

void Installer::create_services() {
  register_services();
  run_systemctl({"start", application_unit}, SystemctlOutput::shown);
  run_systemctl({"start", updater_unit}, SystemctlOutput::shown);
}

void Installer::register_services() {
  gui_set_status(texts::status_services);
  fs::create_directories(unit_folder(home_dir()));
  write_service(application_unit, application_service_body);
  write_service(updater_unit, updater_service_body);
  enable_services();
}

void Installer::enable_services() {
  run_systemctl({"daemon-reload"}, SystemctlOutput::shown);
  run_systemctl({"enable", application_unit}, SystemctlOutput::shown);
  run_systemctl({"enable", updater_unit}, SystemctlOutput::shown);

  // enable normally makes the links; they are ensured here for when it could not.
  fs::create_directories(wants_folder(home_dir()));
  safe_symlink(application_unit);
  safe_symlink(updater_unit);
  // The unit files are flushed as they are written; this makes the links,
  // the unit files' names and the folders holding them durable.
  flush_folders_up_to(wants_folder(home_dir()), home_dir());
}

void Installer::write_service(const std::string& name, const std::string& body) {
  try {
    // Replaced, not truncated: the user manager never reads half a unit.
    replace_file(unit_folder(home_dir()) / name, unit_file_text(name, body), 0644);
  } catch (const fs::filesystem_error& failure) {
    throw std::runtime_error(texts::service_write_failed + name + ": " + failure.code().message());
  }
}

void Installer::safe_symlink(const std::string& name) {
  const fs::path link = wants_folder(home_dir()) / name;
  // exists() follows links: one that enable made, pointing at the unit, counts.
  if (!fs::exists(link)) {
    // Relative, so the link stays valid if the home directory moves.
    std::error_code ignored;
    fs::create_symlink("../" + name, link, ignored);
  }
}
