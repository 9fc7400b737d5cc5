#include "install/installer.h"

#include <sys/stat.h>

#include <exception>
#include <string>

#include "install/home.h"
#include "install/install_lock.h"
#include "install/stage_failure.h"
#include "report/gui.h"

void Installer::run_exclusively(const std::function<void()>& stages) {
  // Whatever umask the user has, what the installation creates is writable by
  // the user alone: another user must not be able to swap a program the user
  // manager runs.
  umask(S_IWGRP | S_IWOTH);
  try {
    // Taken before the first stage and held until the outcome is known.
    const InstallLock lock(home_dir());
    stages();
  } catch (const StageFailure& failure) {
    gui_finish_error(failure.what(), failure.cause());
  } catch (const std::exception& failure) {
    const std::string message = failure.what();
    gui_finish_error(message);
  }
}
