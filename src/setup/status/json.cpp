/*
 * Builds the JSON documents of the status command and prints them. The ordered JSON type keeps
 * keys in the order written here, and facts that could not be had become null. A gathered status
 * and an error share the same top-level keys, so a program can read either with one parser.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "setup/status/report.h"

using Json = nlohmann::ordered_json;

namespace {

// Tells absent from empty: an empty string that is present stays "", where text_or_null would give
// null.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// between_checks is not written out, so a resting updater shows an is_active other than "active"
// with no matching difference.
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

// signature_verified has three values: null when unchecked, true when checked without a problem,
// false otherwise. signature_problem is null in the first two cases alike, so it cannot tell them
// apart.
Json component_json(const ComponentStatus& component) {
  return {
      {"path", component.path.string()},
      {"present", component.present},
      {"executable", component.executable},
      {"sha256", optional_text(component.sha256)},
      {"published_sha256", optional_text(component.published_sha256)},
      {"manifest_http_status",
       component.manifest_http_status == 0 ? Json(nullptr) : Json(component.manifest_http_status)},
      {"signature_verified",
       component.signature_checked ? Json(component.signature_problem.empty()) : Json(nullptr)},
      {"signature_problem", text_or_null(component.signature_problem)},
      {"signed", component.signed_build()},
      {"current", component.current()},
      {"unit", unit_json(component.unit)},
  };
}

// For a difference about no unit the key is left out, not set to null.
Json difference_json(const Difference& difference) {
  Json object = {{"code", difference.code}, {"text", difference.text}};
  if (!difference.unit.empty()) {
    object["unit"] = difference.unit;
  }
  return object;
}

}  // namespace

Json status_json(const InstallationStatus& status, const std::vector<Difference>& differences) {
  // Made an array explicitly: a default value is null and would print so when there are no
  // differences.
  Json listed = Json::array();
  std::transform(differences.begin(), differences.end(), std::back_inserter(listed),
                 difference_json);
  return {
      {"schema_version", 1},
      {"current", differences.empty()},
      {"differences", listed},
      {"application", component_json(status.application)},
      {"updater", component_json(status.updater)},
      {"manager_reachable", status.manager_reachable},
      {"error", nullptr},
  };
}

// current is false here, so a program testing that field alone does not take an error for an
// up-to-date installation.
Json status_error_json(const std::string& error) {
  return {
      {"schema_version", 1},    {"current", false},   {"differences", Json::array()},
      {"application", nullptr}, {"updater", nullptr}, {"manager_reachable", nullptr},
      {"error", error},
  };
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

void print_json(const Json& value) {
  // A home path need not be valid UTF-8; JSON must be.
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}
