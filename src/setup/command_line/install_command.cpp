#include <sysexits.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "install/program_source.h"
#include "setup/bundle/reader.h"
#include "setup/command_line/commands.h"
#include "setup/command_line/console_report.h"
#include "setup/command_line/published_builds.h"
#include "setup/command_line/resuming_source.h"
#include "setup/command_line/update_sequence.h"
#include "setup/status/differences.h"
#include "setup/status/installation_status.h"
#include "setup/status/report.h"

using Json = nlohmann::ordered_json;

namespace {

// The files are in place, a unit is not active.
constexpr int units_inactive = 3;

struct InstallResult {
  int exit_status;
  const char* outcome;
  std::string error;
  std::string cause;
  // What a comparison that settled the run saw; the status then needs no
  // second look at the endpoint.
  std::optional<InstallationStatus> compared{};
};

// The status as status --json prints it, gathered now; null when it cannot be.
Json status_now(const PublishedBuilds* builds) {
  if (builds == nullptr) {
    return nullptr;
  }
  try {
    const InstallationStatus installation = gather_status(builds->manifests);
    return status_json(installation, status_differences(installation));
  } catch (const std::exception&) {
    return nullptr;
  }
}

void print_result_json(const InstallResult& result, const PublishedBuilds* builds) {
  const Json status = result.compared
                          ? status_json(*result.compared, status_differences(*result.compared))
                          : status_now(builds);
  print_json({
      {"schema_version", 1},
      {"outcome", result.outcome},
      {"error", text_or_null(result.error)},
      {"cause", text_or_null(result.cause)},
      {"retries", reported_outcome().retries},
      {"status", status},
  });
}

// Why --if-needed cannot compare: the endpoint silent, or what a manifest lacks.
std::string unavailable_reason(const InstallationStatus& installation) {
  const auto silent = [](const ComponentStatus& component) {
    return !component.published_sha256 && component.manifest_http_status == 0;
  };
  if (silent(installation.application) || silent(installation.updater)) {
    return endpoint_unreachable;
  }
  const std::vector<Difference> differences = status_differences(installation);
  const auto unavailable =
      std::find_if(differences.begin(), differences.end(), [](const Difference& d) {
        return d.code.find("-manifest-unavailable") != std::string::npos;
      });
  return unavailable != differences.end() ? unavailable->text : "";
}

// Nothing when an installation is to run; otherwise how this one ends, its
// reason printed.
std::optional<InstallResult> compare_first(const PublishedBuilds& builds) {
  InstallResult result{0, "unchanged", "", ""};
  try {
    const InstallationStatus installation = gather_status(builds.manifests);
    if (manifests_fetched(installation)) {
      if (!status_differences(installation).empty()) {
        return std::nullopt;
      }
    } else if (builds.bundled) {
      // A bundle's manifest is not missing for want of a network: the install
      // refuses what it cannot verify, with the installer's own text.
      return std::nullopt;
    } else {
      result = {EX_UNAVAILABLE, "failed", unavailable_reason(installation), ""};
    }
    result.compared = installation;
  } catch (const std::exception& failure) {
    result = {1, "failed", failure.what(), ""};
  }
  if (!result.error.empty()) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
  }
  return result;
}

// The run reports its own failures; the line naming a unit that is not
// active is printed here.
InstallResult install_now(const PublishedBuilds& builds) {
  const std::optional<std::string> inactive = run_update(builds.programs);
  const RunOutcome& outcome = reported_outcome();
  if (inactive) {
    std::fprintf(stderr, "%s\n", inactive->c_str());
    return {units_inactive, "failed", *inactive, ""};
  }
  if (outcome.succeeded) {
    return {0, "installed", "", ""};
  }
  return {failure_exit_status(outcome.error), "failed", outcome.error, outcome.cause};
}

}  // namespace

int install_command(const CommandLine& line) {
  if (line.json) {
    report_lines_on_standard_error();
  }
  // How the run ends before anything is installed, if it does.
  std::optional<InstallResult> settled;
  std::optional<PublishedBuilds> builds;
  try {
    builds = published_builds(line, resuming_endpoint_source());
  } catch (const NotABundle& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    settled = InstallResult{1, "failed", failure.what(), ""};
  }
  if (!settled && line.if_needed) {
    settled = compare_first(*builds);
  }
  const InstallResult result = settled ? *settled : install_now(*builds);
  if (line.json) {
    print_result_json(result, builds ? &*builds : nullptr);
  }
  return result.exit_status;
}
