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
#include "setup/command_line/switch_outcome.h"
#include "setup/status/differences.h"
#include "setup/status/installation_status.h"
#include "setup/status/report.h"
#include "setup/update/update_sequence.h"

using Json = nlohmann::ordered_json;

namespace {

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

// A switch that ended on a build in place, its line printed.
InstallResult reported_switch(const SwitchResult& switched) {
  if (!switched.line.empty()) {
    std::fprintf(stderr, "%s\n", switched.line.c_str());
  }
  return {switch_exit_status(switched), switch_outcome(switched), switched.line, ""};
}

// The run reports its own failures; the line on what did not prove itself
// is printed here.
InstallResult install_now(const PublishedBuilds& builds, const ProofWindows& windows) {
  const SwitchResult switched = run_update(builds.programs, windows);
  if (switched.ending == SwitchResult::Ending::failed) {
    const RunOutcome& outcome = reported_outcome();
    return {failure_exit_status(outcome.error), "failed", outcome.error, outcome.cause};
  }
  return reported_switch(switched);
}

// A switch an earlier run left standing, finished before anything else;
// nothing when none stood.
std::optional<InstallResult> finish_first(const ProofWindows& windows) {
  const SwitchResult finished = finish_switch(windows);
  if (finished.ending == SwitchResult::Ending::nothing_to_finish) {
    return std::nullopt;
  }
  if (finished.ending == SwitchResult::Ending::failed) {
    const std::string& error = reported_outcome().error;
    return InstallResult{failure_exit_status(error), "failed", error, ""};
  }
  return reported_switch(finished);
}

// The run goes on after a finished switch only when a whole build runs;
// what it then finds to do, if anything, is how it ends.
bool goes_on_after(const std::optional<InstallResult>& finished) {
  return !finished || finished->exit_status == 0 || finished->exit_status == rolled_back;
}

}  // namespace

int install_command(const CommandLine& line) {
  if (line.json) {
    report_lines_on_standard_error();
  }
  const ProofWindows windows{line.start_window, line.proof_window};
  // How the run ends before anything is installed, if it does.
  std::optional<InstallResult> settled;
  std::optional<PublishedBuilds> builds;
  try {
    builds = published_builds(line, resuming_endpoint_source());
  } catch (const NotABundle& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    settled = InstallResult{1, "failed", failure.what(), ""};
  }
  // Whatever the endpoint says: a kiosk that was left mid-switch is put on a
  // whole, proved build first.
  const std::optional<InstallResult> finished = settled ? std::nullopt : finish_first(windows);
  if (!goes_on_after(finished)) {
    settled = finished;
  }
  if (!settled && line.if_needed) {
    settled = compare_first(*builds);
    // Nothing more to do: the finished switch was this run's work.
    if (finished && settled && settled->outcome == std::string("unchanged")) {
      settled = finished;
    }
  }
  const InstallResult result = settled ? *settled : install_now(*builds, windows);
  if (result.exit_status != 0 && switch_unfinished()) {
    std::fprintf(stderr, "%s\n", switch_left_standing);
  }
  if (line.json) {
    print_result_json(result, builds ? &*builds : nullptr);
  }
  return result.exit_status;
}
