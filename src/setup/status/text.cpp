/*
 * Prints a status for a person: both components, the user manager if silent, the kept build, then
 * the differences. Small helpers turn each group of facts into one phrase, with words in
 * parentheses standing in for a value that is absent. The differences come from the caller and are
 * not worked out again here.
 */
#include <cstdio>

#include "setup/status/differences.h"
#include "setup/status/report.h"
#include "transfer/manifest.h"

namespace {

// Absence is tested before the digest, since a missing file has no digest either and would read as
// unreadable.
std::string installed_digest(const ComponentStatus& component) {
  if (!component.present) {
    return "(missing)";
  }
  if (!component.sha256) {
    return "(cannot be read)";
  }
  return *component.sha256 + (component.executable ? "" : " (not executable)");
}

// Shows the digest even when its signature does not verify; the signature line tells that.
std::string published_digest(const ComponentStatus& component) {
  if (component.published_sha256) {
    return *component.published_sha256;
  }
  return "(" + manifest_problem(component.manifest_http_status) + ")";
}

// A healthy unit reads "as written, linked, is-enabled enabled, is-active active".
std::string unit_facts(const UnitStatus& unit) {
  const char* file = !unit.present ? "missing" : unit.as_written ? "as written" : "changed";
  return std::string(file) + ", " + (unit.linked ? "linked" : "not linked") + ", is-enabled " +
         unit.is_enabled.value_or("(no answer)") + ", is-active " +
         unit.is_active.value_or("(no answer)") +
         (unit.between_checks ? " (between two checks: exited 0, waiting for its next start)" : "");
}

void print_component(const ComponentStatus& component) {
  std::printf("%s: %s\n", component.name.c_str(), component.path.c_str());
  std::printf("  installed SHA-256  %s\n", installed_digest(component).c_str());
  std::printf("  published SHA-256  %s\n", published_digest(component).c_str());
  // Left out when nothing was checked, so its absence is not a failure.
  if (component.signature_checked) {
    std::printf("  signature          %s\n", component.signature_problem.empty()
                                                 ? "verified"
                                                 : component.signature_problem.c_str());
  }
  std::printf("  %s: %s\n", component.unit.name.c_str(), unit_facts(component.unit).c_str());
}

}  // namespace

void print_status_text(const InstallationStatus& status,
                       const std::vector<Difference>& differences) {
  print_component(status.application);
  print_component(status.updater);
  if (!status.manager_reachable) {
    std::printf("user manager: no answer\n");
  }
  if (status.previous) {
    std::printf("previous build: %s\n", status.previous->path.c_str());
    std::printf("  application SHA-256  %s\n", status.previous->digests.application.c_str());
    std::printf("  updater SHA-256      %s\n", status.previous->digests.updater.c_str());
  } else {
    std::printf("previous build: none kept\n");
  }
  // The list alone decides. An updater resting between checks raises no difference, so it counts
  // as running in this sentence.
  if (differences.empty()) {
    std::printf("\nCurrent: both programs as published, both services running.\n");
    return;
  }
  // One entry prints "1 difference:", three print "3 differences:".
  std::printf("\n%zu difference%s:\n", differences.size(), differences.size() == 1 ? "" : "s");
  for (const Difference& difference : differences) {
    std::printf("%s\n", difference.text.c_str());
  }
}
