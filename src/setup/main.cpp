// vesmar-setup: the installation without a window, for technicians working
// over SSH and for configuration tools, and a read-only status of an
// installation. The stages are the window's own; they report here.

#include <sysexits.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "install/installer.h"
#include "install/texts.h"
#include "setup/bundle_fetch.h"
#include "setup/console_report.h"
#include "setup/installation_status.h"
#include "setup/status_differences.h"
#include "setup/status_report.h"

namespace {

// Differs from the 0, 1, 69 and 75 that install and status return, so a script can tell a mistyped
// command from a failed one.
constexpr int usage_error = 2;

constexpr char usage[] =
    "Usage: vesmar-setup install\n"
    "       vesmar-setup status [--json]\n"
    "       vesmar-setup --help\n"
    "\n"
    "  install        install the Vesmar application and its updater for this user\n"
    "  status         compare this user's installation with the published builds;\n"
    "                 changes nothing\n"
    "  status --json  the same, as one JSON object\n"
    "\n"
    "Exit status of install: 0 installed, 1 failed, 75 another installation is running.\n"
    "Exit status of status: 0 current, 1 something differs, 69 a manifest cannot be fetched.\n"
    "A wrong command line: 2. See vesmar-setup(1).\n";

// The run's return value is not used here: its result is read from the reported outcome, which
// therefore has to be fetched after the run.
int install() {
  Installer::run();
  const RunOutcome& outcome = reported_outcome();
  if (outcome.succeeded) {
    return 0;
  }
  // The outcome tells its failures apart only by text here, so 75 depends on this exact wording;
  // an error worded otherwise exits with 1.
  return outcome.error == texts::installation_running ? EX_TEMPFAIL : 1;
}

int status(bool as_json) {
  try {
    const InstallationStatus installation = gather_status();
    const std::vector<std::string> differences = status_differences(installation);
    if (as_json) {
      print_status_json(installation, differences);
    } else {
      print_status_text(installation, differences);
    }
    // Tested after printing, so the report still appears, and before the differences, because an
    // absent manifest is itself a difference and would otherwise turn 69 into 1.
    if (!manifests_fetched(installation)) {
      return EX_UNAVAILABLE;
    }
    return differences.empty() ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  using Arguments = std::vector<std::string>;
  // The whole argument list is compared, so a surplus word matches nothing: "install now" falls
  // through to the usage text and exit status 2.
  if (arguments == Arguments{"install"}) {
    return install();
  }
  if (arguments == Arguments{"status"}) {
    return status(false);
  }
  if (arguments == Arguments{"status", "--json"}) {
    return status(true);
  }
  // Matched by count and first word because the directory can be any text; "fetch" alone has one
  // argument and ends as a usage error.
  if (arguments.size() == 2 && arguments[0] == "fetch") {
    return fetch_bundle(arguments[1]);
  }
  if (arguments == Arguments{"--help"}) {
    std::fputs(usage, stdout);
    return 0;
  }
  std::fputs(usage, stderr);
  return usage_error;
}
