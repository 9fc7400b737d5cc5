#include "install/installer.h"

#include <exception>
#include <string>

#include "install/components.h"
#include "ui/gui.h"

void Installer::run() {
  try {
    cleanup_previous_install();
    fetch_component(application_component);
    install_updater();
    create_services();
    create_uninstaller();
    gui_finish_success();
  } catch (const std::exception& failure) {
    const std::string message = failure.what();
    gui_finish_error(message);
  }
}
