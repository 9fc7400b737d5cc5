#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// vesmar-setup's own usage, of every form.
extern const char usage_text[];

// What vesmar-setup was asked to do, as its command line said it.
struct CommandLine {
  enum class Action { help, version, install, status, uninstall, fetch, rollback };
  Action action = Action::help;
  bool if_needed = false;
  bool json = false;
  // --from: the bundle folder to take the builds from instead of the endpoint.
  std::string from;
  // The digests the bundle's programs must have, in lowercase; empty when not given.
  std::string application_sha256;
  std::string updater_sha256;
  // --start-window and --proof-window, in seconds: how long a build has to
  // come up after the restart, then to stay up; a proof window of 0 proves
  // nothing.
  int start_window = 30;
  int proof_window = 10;
  // The words after the subcommand that are not options.
  std::vector<std::string> operands;
  // For help: the usage to print, vesmar-setup's own or that of the
  // subcommand before -h.
  const char* usage = usage_text;
};

// A command line that is none of the forms; what() is the one-line reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exit status of a command line none of the forms accept, or of an
// operand unfit for its command.
inline constexpr int usage_error = 2;

// Raises UsageError for anything but one of the forms the usage text lists.
// A subcommand's -h or --help wins over any other fault of its words but an
// unknown option.
CommandLine parse_command_line(int argc, char* argv[]);
