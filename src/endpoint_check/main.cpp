// vesmar-endpoint-check: fetches the four files of this build's download
// endpoint the way the installer does and says whether each program matches
// the digest its manifest publishes. For the endpoint's maker, after a release.

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "build_info.h"
#include "endpoint_check/check.h"
#include "endpoint_check/console_progress.h"
#include "install/components.h"
#include "transfer/request_url.h"

namespace {

// A wrong command line, and a check that could not be made or reported.
constexpr int usage_error = 2;
constexpr int not_checked = 2;

constexpr char usage[] =
    "Usage: vesmar-endpoint-check [--help | --version]\n"
    "\n"
    "Fetches the four files of this build's download endpoint the way the\n"
    "installer does and says, for the application and the updater, whether the\n"
    "program matches the SHA-256 its manifest publishes. The key is never printed.\n"
    "\n"
    "  -h, --help     print this text and exit\n"
    "      --version  print the version, the build stamp and the download host\n"
    "\n"
    "Exit status:\n"
    "  0  both programs match their manifests, and all four files arrived whole\n"
    "  1  a program does not match, or a file did not arrive whole with HTTP 200,\n"
    "     as when the endpoint cannot be reached (each cause on standard error)\n"
    "  2  a wrong command line, or the check could not be made or reported\n"
    "See vesmar-endpoint-check(1).\n";

enum class Request { check, help, version, wrong };

// What getopt_long refused, as it was written: a long option whole, a short
// one alone (it may stand in a group such as -hx).
std::string refused_option(const char* const argv[]) {
  std::string last = argv[optind - 1];
  if (last.rfind("--", 0) == 0 || optopt == 0) {
    return last;
  }
  return std::string("-") + static_cast<char>(optopt);
}

Request parse(int argc, char* argv[]) {
  constexpr int version_option = 1;
  const option options[] = {{"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, version_option},
                            {nullptr, 0, nullptr, 0}};
  // Our own one-line message instead of getopt's.
  opterr = 0;
  Request request = Request::check;
  for (int option = 0; (option = getopt_long(argc, argv, "+h", options, nullptr)) != -1;) {
    if (option == 'h') {
      request = Request::help;
    } else if (option == version_option) {
      request = request == Request::help ? request : Request::version;
    } else {
      std::fprintf(stderr, "vesmar-endpoint-check: unknown option '%s'; see --help\n",
                   refused_option(argv).c_str());
      return Request::wrong;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "vesmar-endpoint-check: unexpected argument '%s'; see --help\n",
                 argv[optind]);
    return Request::wrong;
  }
  return request;
}

int check_endpoint() {
  try {
    const ComponentCheck application = check_component("application", application_component);
    const ComponentCheck updater = check_component("updater", updater_component);
    print_report(application, updater);
    print_problems(application);
    print_problems(updater);
    return application.matches() && updater.matches() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesmar-endpoint-check: %s\n", error.what());
    return not_checked;
  }
}

// Does what the command line asks for; returns the exit status.
int answer(int argc, char* argv[]) {
  switch (parse(argc, argv)) {
    case Request::help:
      std::fputs(usage, stdout);
      return 0;
    case Request::version:
      std::printf("vesmar-endpoint-check %s (build %s)\ndownload host: %s\n", program_version,
                  build_stamp, configured_download_host());
      return 0;
    case Request::wrong:
      return usage_error;
    case Request::check:
      break;
  }
  return check_endpoint();
}

}  // namespace

int main(int argc, char* argv[]) {
  use_front_end(console_progress);
  const int status = answer(argc, argv);
  // A report that never reached its reader (a full disk) must not pass for
  // a match.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "vesmar-endpoint-check: cannot write standard output: %s\n",
                 std::strerror(errno));
    return not_checked;
  }
  return status;
}
