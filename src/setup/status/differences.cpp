/*
 * Turns a gathered installation status into a list of coded differences, the application's entries
 * first, then the updater's, then those about the user manager and the switch. Two helpers append
 * to one shared vector, so the order of the calls is the order the reader gets. No file is read
 * and no command is run here: the facts were collected beforehand.
 */
#include "setup/status/differences.h"

#include "transfer/manifest.h"

namespace {

std::string answer_or_none(const std::optional<std::string>& answer) {
  return answer ? *answer : "no answer";
}

// Adds at most two entries: one about the installed file, one about what is published. The two
// chains are independent, so an absent application whose manifest gave a 404 yields both
// application-missing and application-manifest-unavailable.
void add_program_differences(const ComponentStatus& component, std::vector<Difference>& found) {
  const std::string& name = component.name;
  const std::string subject = name + ": ";
  const std::string where = " (" + component.path.string() + ")";
  // An absent file has no digest and is not executable either, so the broadest cause is tested
  // first; in another order it would be reported as unreadable.
  if (!component.present) {
    found.push_back({name + "-missing", subject + "missing" + where, ""});
  } else if (!component.sha256) {
    found.push_back({name + "-unreadable", subject + "cannot be read" + where, ""});
  } else if (!component.executable) {
    found.push_back({name + "-not-executable", subject + "not executable" + where, ""});
  }
  if (!component.published_sha256) {
    found.push_back({name + "-manifest-unavailable",
                     subject + "manifest cannot be fetched (" +
                         manifest_problem(component.manifest_http_status) + ")",
                     ""});
  } else if (!component.published_trusted()) {
    // current() is false for such a digest too, so this branch comes before the comparison, which
    // would otherwise call the program outdated.
    found.push_back({name + "-signature-invalid",
                     subject + "the published build's signature: " + component.signature_problem,
                     ""});
  } else if (component.sha256 && !component.current()) {
    // Needs an installed digest, so a missing or unreadable program is not called outdated as
    // well.
    found.push_back(
        {name + "-outdated", subject + "not current (SHA-256 differs from the published one)", ""});
  }
}

void add_unit_differences(const UnitStatus& unit, bool manager_reachable,
                          std::vector<Difference>& found) {
  const std::string subject = unit.name + ": ";
  if (!unit.present) {
    found.push_back({"unit-file-missing",
                     subject + "unit file missing (" + unit.path.string() + ")", unit.name});
  } else if (!unit.as_written) {
    found.push_back(
        {"unit-file-differs",
         subject + "unit file differs from what the installer writes (" + unit.path.string() + ")",
         unit.name});
  }
  // Not chained to the checks above: gathering leaves linked false when the unit file is absent,
  // so a missing file gives this entry too.
  if (!unit.linked) {
    found.push_back(
        {"unit-not-linked",
         subject + "wants-link missing or not to the unit file (" + unit.link.string() + ")",
         unit.name});
  }
  // Without a manager there are no answers to compare; that is said once.
  if (!manager_reachable) {
    return;
  }
  // An empty optional compares unequal to any text, so a missing answer counts as not enabled.
  if (unit.is_enabled != "enabled") {
    found.push_back({"unit-not-enabled",
                     subject + "not enabled (is-enabled: " + answer_or_none(unit.is_enabled) + ")",
                     unit.name});
  }
  // The updater resting between two checks is healthy though not active, and adds nothing.
  if (unit.is_active != "active" && !unit.between_checks) {
    found.push_back({"unit-not-active",
                     subject + "not active (is-active: " + answer_or_none(unit.is_active) + ")",
                     unit.name});
  }
}

}  // namespace

// Looks at the digests alone: a manifest whose signature does not verify still counts as fetched.
bool manifests_fetched(const InstallationStatus& status) {
  return status.application.published_sha256 && status.updater.published_sha256;
}

std::vector<Difference> status_differences(const InstallationStatus& status) {
  std::vector<Difference> found;
  for (const ComponentStatus* component : {&status.application, &status.updater}) {
    add_program_differences(*component, found);
    add_unit_differences(component->unit, status.manager_reachable, found);
  }
  if (!status.manager_reachable) {
    found.push_back({"manager-unreachable",
                     "user manager: cannot be reached (systemctl --user has no answer)", ""});
  }
  if (status.switch_state == SwitchState::unfinished) {
    found.push_back({"switch-unfinished",
                     "switch: unfinished (the services may still run the build it replaces; "
                     "the next install finishes it)",
                     ""});
  } else if (status.switch_state == SwitchState::unproven) {
    found.push_back({"build-unproven",
                     "build: in place but has not proved itself (the next install proves it, "
                     "or switches back to the previous build)",
                     ""});
  }
  return found;
}
