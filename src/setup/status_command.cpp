/*
 * Runs the status command: gathers, compares, prints as JSON or text, and turns the result into an
 * exit status. It returns 0 without differences and 1 with some or after a general failure.
 */
#include <sysexits.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "setup/bundle_reader.h"
#include "setup/commands.h"
#include "setup/installation_status.h"
#include "setup/published_builds.h"
#include "setup/status_differences.h"
#include "setup/status_report.h"

int status_command(const CommandLine& line) {
  try {
    const InstallationStatus installation = gather_status(published_builds(line).manifests);
    const std::vector<Difference> differences = status_differences(installation);
    if (line.json) {
      print_json(status_json(installation, differences));
    } else {
      print_status_text(installation, differences);
    }
    // Tested after printing, so the facts still appear, and before the differences, because a
    // missing digest is itself a difference and would end in 1.
    if (!manifests_fetched(installation)) {
      return EX_UNAVAILABLE;
    }
    return differences.empty() ? 0 : 1;
  } catch (const NotABundle& failure) {
    // Nothing to compare with: as with a manifest that cannot be fetched.
    std::fprintf(stderr, "%s\n", failure.what());
    return EX_UNAVAILABLE;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
