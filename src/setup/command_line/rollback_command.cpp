/*
 * Goes back to the kept build through switch_back, maps the ending to an exit status and an
 * outcome, and prints either a line of text or one JSON object. The object's status is read after
 * the switch, so it describes what the rollback left.
 */
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "setup/command_line/commands.h"
#include "setup/command_line/console_report.h"
#include "setup/command_line/switch_outcome.h"
#include "setup/status/differences.h"
#include "setup/status/installation_status.h"
#include "setup/status/report.h"
#include "setup/update/update_sequence.h"

using Json = nlohmann::ordered_json;

namespace {

constexpr char previous_runs_again[] = "The previous build runs again and proved itself.";

struct RollbackResult {
  int exit_status;
  const char* outcome;
  std::string error;
};

RollbackResult result_of(const SwitchResult& switched) {
  switch (switched.ending) {
    case SwitchResult::Ending::rolled_back:
      return {0, "rolled-back", ""};
    case SwitchResult::Ending::not_proven:
      std::fprintf(stderr, "%s\n", switched.line.c_str());
      return {units_inactive, "failed", switched.line};
    // go_back returns only the two endings above, so what arrives here is a switch that gave no
    // result of its own; its error comes from the reported outcome.
    default: {
      const std::string& error = reported_outcome().error;
      return {failure_exit_status(error), "failed", error};
    }
  }
}

// The installation as status sees it, without the network: the published
// digests are not what a rollback is about.
Json local_status() {
  try {
    const InstallationStatus installation =
        gather_status([](const Component&) { return PublishedManifest{}; });
    return status_json(installation, status_differences(installation));
  } catch (const std::exception&) {
    // Becomes a JSON null, so a status that cannot be gathered neither hides the rollback's
    // outcome nor changes its exit status.
    return nullptr;
  }
}

}  // namespace

int rollback_command(const CommandLine& line) {
  if (line.json) {
    // Must come before switch_back, whose progress lines would otherwise mix with the JSON object.
    report_lines_on_standard_error();
  }
  const RollbackResult result = result_of(switch_back({line.start_window, line.proof_window}));
  if (result.exit_status == 0 && !line.json) {
    std::printf("%s\n", previous_runs_again);
  }
  // go_back clears the marker once the proof has run, so it still stands when a step before that
  // threw.
  if (result.exit_status != 0 && switch_unfinished()) {
    std::fprintf(stderr, "%s\n", switch_left_standing);
  }
  if (line.json) {
    print_json({
        {"schema_version", 1},
        {"outcome", result.outcome},
        {"error", text_or_null(result.error)},
        {"status", local_status()},
    });
  }
  return result.exit_status;
}
