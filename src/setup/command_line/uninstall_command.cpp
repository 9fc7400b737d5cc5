#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/installer.h"
#include "setup/command_line/commands.h"
#include "setup/command_line/console_report.h"
#include "setup/status/report.h"
#include "setup/user_manager/unit_activity.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Nothing is stopped unless all of it can be removed, and nothing is removed
// unless both services stopped, so that a failed uninstall leaves the
// installation whole for a later one to complete. With nothing installed
// there is nothing to stop.
void remove_once_stopped(std::vector<fs::path>& removed) {
  const bool installed = !Installer::installed_paths().empty();
  Installer::check_installation_removable();
  Installer::stop_services();
  if (installed) {
    if (const std::optional<std::string> running = units_not_stopped()) {
      throw std::runtime_error(*running);
    }
  }
  Installer::remove_installation(removed);
}

}  // namespace

int uninstall_command(const CommandLine& line) {
  std::vector<fs::path> removed;
  Installer::run_exclusively([&] { remove_once_stopped(removed); });
  const std::string& error = reported_outcome().error;
  Json paths = Json::array();
  for (const fs::path& path : removed) {
    paths.push_back(path.string());
    if (!line.json) {
      std::printf("%s\n", path.c_str());
    }
  }
  if (line.json) {
    const char* outcome = !error.empty() ? "failed" : removed.empty() ? "unchanged" : "removed";
    print_json({{"schema_version", 1},
                {"outcome", outcome},
                {"removed", paths},
                {"error", text_or_null(error)}});
  }
  return error.empty() ? 0 : failure_exit_status(error);
}
