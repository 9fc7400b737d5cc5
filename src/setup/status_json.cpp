/*
 * Prints the status as a single JSON object on standard output. The unit's object is nested in its
 * component's, and both components are built by the same helper, so their fields match. Anything
 * unknown is written as null.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "setup/status_report.h"

using Json = nlohmann::ordered_json;

namespace {

// Null keeps "no answer" distinct from any text that was really read.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json unit_json(const UnitStatus& unit) {
  return {
      {"name", unit.name},
      {"path", unit.path.string()},
      {"present", unit.present},
      {"as_written", unit.as_written},
      {"link", unit.link.string()},
      {"linked", unit.linked},
      {"is_enabled", optional_text(unit.is_enabled)},
      {"is_active", optional_text(unit.is_active)},
  };
}

// A status of 0 stands for no response and is written as null; other values stay numbers.
Json component_json(const ComponentStatus& component) {
  return {
      {"path", component.path.string()},
      {"present", component.present},
      {"executable", component.executable},
      {"sha256", optional_text(component.sha256)},
      {"published_sha256", optional_text(component.published_sha256)},
      {"manifest_http_status",
       component.manifest_http_status == 0 ? Json(nullptr) : Json(component.manifest_http_status)},
      {"current", component.current()},
      {"unit", unit_json(component.unit)},
  };
}

}  // namespace

void print_status_json(const InstallationStatus& status,
                       const std::vector<std::string>& differences) {
  // The vector of lines converts directly to a JSON array, and current is true exactly when that
  // array is empty.
  const Json report = {
      {"current", differences.empty()},
      {"differences", differences},
      {"application", component_json(status.application)},
      {"updater", component_json(status.updater)},
  };
  // A home path need not be valid UTF-8; JSON must be.
  const std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}
