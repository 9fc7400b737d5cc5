/*
 * Removes the installation under a lock and reports the removed paths, one per line or as a JSON
 * object. A failure goes to standard error in both modes and sets the exit status.
 */
#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "install/home.h"
#include "install/install_lock.h"
#include "install/installer.h"
#include "setup/commands.h"
#include "setup/status_report.h"

using Json = nlohmann::ordered_json;

int uninstall_command(const CommandLine& line) {
  std::vector<std::filesystem::path> removed;
  std::string error;
  int exit_status = 0;
  try {
    // The named lock is held until the try block ends, so it covers the whole removal but not the
    // printing.
    const InstallLock lock(home_dir());
    removed = Installer::remove_installation(StagingFolder::remove);
  } catch (const std::exception& failure) {
    error = failure.what();
    exit_status = failure_exit_status(error);
    std::fprintf(stderr, "%s\n", error.c_str());
  }
  Json paths = Json::array();
  for (const std::filesystem::path& path : removed) {
    paths.push_back(path.string());
    if (!line.json) {
      std::printf("%s\n", path.c_str());
    }
  }
  if (line.json) {
    // The error is tested first: after an exception removed is still empty and would read as
    // "unchanged".
    const char* outcome = !error.empty() ? "failed" : removed.empty() ? "unchanged" : "removed";
    print_json({{"schema_version", 1},
                {"outcome", outcome},
                {"removed", paths},
                {"error", text_or_null(error)}});
  }
  return exit_status;
}
