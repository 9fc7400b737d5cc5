// vesmar-setup: the installation without a window, for technicians working
// over SSH and for configuration tools; a read-only status of an
// installation; its removal. The stages are the window's own; they report here.

#include <csignal>
#include <cstdio>

#include "build_info.h"
#include "setup/command_line/command_line.h"
#include "setup/command_line/commands.h"
#include "setup/command_line/console_report.h"
#include "setup/command_line/fetch_command.h"
#include "setup/user_manager/environment.h"
#include "transfer/request_url.h"

namespace {

void print_version() {
  std::printf("vesmar-setup %s (build %s)\ndownload host: %s\n", program_version, build_stamp,
              configured_download_host());
}

// The commands of the user manager's units reach it first through the
// user's own runtime folder, whatever the environment says.
int with_user_manager(int (*command)(const CommandLine&), const CommandLine& line) {
  adopt_user_runtime_folder();
  return command(line);
}

// Every action is named, none by default, so that a new one is a compile
// warning rather than a silent run of another command.
int run(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Action::help:
      std::fputs(line.usage, stdout);
      return 0;
    case CommandLine::Action::version:
      print_version();
      return 0;
    case CommandLine::Action::fetch:
      return fetch_bundle(line.operands.front());
    case CommandLine::Action::install:
      return with_user_manager(install_command, line);
    case CommandLine::Action::status:
      return with_user_manager(status_command, line);
    case CommandLine::Action::rollback:
      return with_user_manager(rollback_command, line);
    case CommandLine::Action::uninstall:
      return with_user_manager(uninstall_command, line);
  }
  std::fputs("vesmar-setup: no such command\n", stderr);
  return usage_error;
}

}  // namespace

int main(int argc, char* argv[]) {
  use_front_end(console_front_end);
  // A reader that went away (| head) must not end an update half-way: a
  // closed output is ignored, and the exit status still tells the outcome.
  std::signal(SIGPIPE, SIG_IGN);
  CommandLine line;
  try {
    line = parse_command_line(argc, argv);
  } catch (const UsageError& wrong) {
    std::fprintf(stderr, "vesmar-setup: %s\nTry 'vesmar-setup --help' for more information.\n",
                 wrong.what());
    return usage_error;
  }
  return run(line);
}
