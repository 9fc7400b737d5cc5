#include <sysexits.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "setup/bundle/reader.h"
#include "setup/command_line/commands.h"
#include "setup/command_line/published_builds.h"
#include "setup/status/differences.h"
#include "setup/status/installation_status.h"
#include "setup/status/report.h"

namespace {

// A status that could not be gathered still ends in one object for a
// program, so that a reader never has to tell an empty output from a crash.
int report_not_gathered(const CommandLine& line, const std::string& reason, int exit_status) {
  std::fprintf(stderr, "%s\n", reason.c_str());
  if (line.json) {
    print_json(status_error_json(reason));
  }
  return exit_status;
}

}  // namespace

int status_command(const CommandLine& line) {
  try {
    const InstallationStatus installation = gather_status(published_builds(line).manifests);
    const std::vector<Difference> differences = status_differences(installation);
    if (line.json) {
      print_json(status_json(installation, differences));
    } else {
      print_status_text(installation, differences);
    }
    if (!manifests_fetched(installation)) {
      return EX_UNAVAILABLE;
    }
    return differences.empty() ? 0 : 1;
  } catch (const NotABundle& failure) {
    // Nothing to compare with: as with a manifest that cannot be fetched.
    return report_not_gathered(line, failure.what(), EX_UNAVAILABLE);
  } catch (const std::exception& failure) {
    return report_not_gathered(line, failure.what(), 1);
  }
}
