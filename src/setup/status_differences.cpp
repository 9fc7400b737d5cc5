/*
 * Compares a gathered status with a complete, current and running installation and words each
 * deviation as a line. The application comes first, then the updater, and within each the
 * program's lines precede its unit's. Nothing is probed here; the result follows from the status
 * alone.
 */
#include "setup/status_differences.h"

namespace {

std::string answer_or_none(const std::optional<std::string>& answer) {
  return answer ? *answer : "no answer";
}

// The file's condition gives at most one line and the manifest comparison at most one more, so a
// program that is both not executable and outdated gets two.
void add_program_differences(const ComponentStatus& component, std::vector<std::string>& lines) {
  const std::string subject = component.name + ": ";
  if (!component.present) {
    lines.push_back(subject + "missing (" + component.path.string() + ")");
  } else if (!component.sha256) {
    lines.push_back(subject + "cannot be read (" + component.path.string() + ")");
  } else if (!component.executable) {
    lines.push_back(subject + "not executable (" + component.path.string() + ")");
  }
  if (!component.published_sha256) {
    lines.push_back(subject + "manifest cannot be fetched (" + manifest_problem(component) + ")");
  } else if (component.sha256 && !component.current()) {
    lines.push_back(subject + "not current (SHA-256 differs from the published one)");
  }
}

// The four checks are independent: a missing unit file also leaves linked false and so yields at
// least two lines.
void add_unit_differences(const UnitStatus& unit, std::vector<std::string>& lines) {
  const std::string subject = unit.name + ": ";
  if (!unit.present) {
    lines.push_back(subject + "unit file missing (" + unit.path.string() + ")");
  } else if (!unit.as_written) {
    lines.push_back(subject + "unit file differs from what the installer writes (" +
                    unit.path.string() + ")");
  }
  if (!unit.linked) {
    lines.push_back(subject + "wants-link missing or not to the unit file (" + unit.link.string() +
                    ")");
  }
  // An empty optional never equals a string, so a manager that gave no answer counts as a
  // difference here and below.
  if (unit.is_enabled != "enabled") {
    lines.push_back(subject + "not enabled (is-enabled: " + answer_or_none(unit.is_enabled) + ")");
  }
  if (unit.is_active != "active") {
    lines.push_back(subject + "not active (is-active: " + answer_or_none(unit.is_active) + ")");
  }
}

}  // namespace

std::string manifest_problem(const ComponentStatus& component) {
  if (component.manifest_http_status == 0) {
    return "no response";
  }
  if (component.manifest_http_status != 200) {
    return "HTTP " + std::to_string(component.manifest_http_status);
  }
  // Reached only with a 200 response, so the manifest arrived but gave no digest.
  return "no hash256 value in it";
}

bool manifests_fetched(const InstallationStatus& status) {
  return status.application.published_sha256 && status.updater.published_sha256;
}

std::vector<std::string> status_differences(const InstallationStatus& status) {
  std::vector<std::string> lines;
  for (const ComponentStatus* component : {&status.application, &status.updater}) {
    add_program_differences(*component, lines);
    add_unit_differences(component->unit, lines);
  }
  return lines;
}
