/*
 * Turns the words of the command line into one CommandLine, or throws UsageError with a one-line
 * reason. A first word starting with a dash is read against the global options; another first word
 * must name a row of the subcommand table, which supplies the action, the accepted options, the
 * operand count and the usage. Both paths go through parse_options, which builds a getopt_long
 * table from the option rows and lets each row's function write its value into the CommandLine.
 * Checks that span several words, such as operand counts and digests without a bundle, wait until
 * the options are read. getopt_long keeps its position in process-wide variables, so two parses
 * must not run at the same time.
 */
#include "setup/command_line/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "install/sha256_digest.h"

// The extern declaration in the header gives this const array external linkage; without that
// include it would be local to this file. The text is written by hand: a new option, or a changed
// default in CommandLine (30 and 10 seconds), has to be repeated here and in the subcommand's own
// usage.
const char usage_text[] =
    "Usage: vesmar-setup install [--if-needed] [--json]\n"
    "                            [--from DIR [--application-sha256 HEX] [--updater-sha256 HEX]]\n"
    "                            [--start-window SECONDS] [--proof-window SECONDS]\n"
    "       vesmar-setup status [--json] [--from DIR]\n"
    "       vesmar-setup rollback [--json] [--start-window SECONDS] [--proof-window SECONDS]\n"
    "       vesmar-setup fetch DIR\n"
    "       vesmar-setup uninstall [--json]\n"
    "       vesmar-setup --help | -h | --version\n"
    "       vesmar-setup COMMAND --help | -h\n"
    "\n"
    "  install      download and verify both programs, then replace this user's\n"
    "               installation with them and start both services\n"
    "  --if-needed  install only when status finds a difference\n"
    "  --start-window SECONDS\n"
    "               how long both services have to become active after the\n"
    "               restart (default 30)\n"
    "  --proof-window SECONDS\n"
    "               how long both must then stay up without a restart, or the\n"
    "               previous build is switched back to (default 10; 0: no proof)\n"
    "  status       compare this user's installation with the published builds;\n"
    "               changes nothing\n"
    "  rollback     switch back to the previous build kept by the last update and\n"
    "               prove it; no network\n"
    "  uninstall    stop both services and remove the installation\n"
    "  fetch        download and verify both programs into the bundle folder DIR,\n"
    "               for installs with --from\n"
    "  --from DIR   take both programs and their manifests from the bundle DIR;\n"
    "               no network at all\n"
    "  --application-sha256 HEX, --updater-sha256 HEX\n"
    "               refuse the bundle unless its programs have these digests\n"
    "  --json       one JSON object on standard output\n"
    "\n"
    "Exit status of install: 0 installed or already current, 1 failed,\n"
    "3 installed but a service is not active or the build did not prove itself,\n"
    "4 the new build did not prove itself and the previous build runs again,\n"
    "69 with --if-needed: a manifest cannot be fetched, 75 another installation\n"
    "is running.\n"
    "Exit status of status: 0 current, 1 something differs, 69 a manifest cannot\n"
    "be fetched. Exit status of rollback: 0 the previous build runs and proved\n"
    "itself, 1 failed or no previous build is kept, 3 it did not prove itself,\n"
    "75 busy. Exit status of uninstall: 0 removed or nothing installed,\n"
    "1 a removal failed, 75 busy. Exit status of fetch: 0 fetched, 1 a program does\n"
    "not match its manifest, 69 the endpoint cannot be reached or a manifest cannot\n"
    "be fetched.\n"
    "A wrong command line: 2. See vesmar-setup(1).\n";

namespace {

// Each subcommand's own usage: its words and options, one line each.
const char install_usage[] =
    "Usage: vesmar-setup install [--if-needed] [--json]\n"
    "                            [--from DIR [--application-sha256 HEX] [--updater-sha256 HEX]]\n"
    "                            [--start-window SECONDS] [--proof-window SECONDS]\n"
    "\n"
    "Downloads and verifies both programs, then replaces this user's installation\n"
    "with them, keeping the build it replaces, and restarts both services. The\n"
    "new build must prove itself: both services active within the start window,\n"
    "then neither restarted nor stopped for the proof window; otherwise the kept\n"
    "build is switched back to. A switch an earlier run left unfinished is\n"
    "finished first.\n"
    "\n"
    "  --if-needed               install only when status finds a difference\n"
    "  --json                    one JSON object on standard output\n"
    "  --from DIR                take both programs from the bundle DIR; no network\n"
    "  --application-sha256 HEX  refuse the bundle unless its application has HEX\n"
    "  --updater-sha256 HEX      refuse the bundle unless its updater has HEX\n"
    "  --start-window SECONDS    the start window (default 30)\n"
    "  --proof-window SECONDS    the proof window (default 10; 0: no proof)\n"
    "  -h, --help                print this text and exit\n"
    "\n"
    "Exit statuses: see vesmar-setup --help and vesmar-setup(1).\n";

const char status_usage[] =
    "Usage: vesmar-setup status [--json] [--from DIR]\n"
    "\n"
    "Compares this user's installation with the published builds; changes nothing.\n"
    "\n"
    "  --json      one JSON object on standard output\n"
    "  --from DIR  compare with the builds in the bundle DIR; no network\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "Exit statuses: see vesmar-setup --help and vesmar-setup(1).\n";

const char rollback_usage[] =
    "Usage: vesmar-setup rollback [--json] [--start-window SECONDS] [--proof-window SECONDS]\n"
    "\n"
    "Switches back to the previous build, the one the last update replaced and\n"
    "kept, checked against the digests recorded when it ran, restarts both\n"
    "services and proves it as install proves a new build. No network.\n"
    "\n"
    "  --json                    one JSON object on standard output\n"
    "  --start-window SECONDS    the start window (default 30)\n"
    "  --proof-window SECONDS    the proof window (default 10; 0: no proof)\n"
    "  -h, --help                print this text and exit\n"
    "\n"
    "Exit statuses: see vesmar-setup --help and vesmar-setup(1).\n";

const char fetch_usage[] =
    "Usage: vesmar-setup fetch DIR\n"
    "\n"
    "Downloads and verifies both programs into a bundle, for installs with --from.\n"
    "\n"
    "  DIR         the bundle folder, written or replaced whole\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "Exit statuses: see vesmar-setup --help and vesmar-setup(1).\n";

const char uninstall_usage[] =
    "Usage: vesmar-setup uninstall [--json]\n"
    "\n"
    "Stops both services and removes the installation.\n"
    "\n"
    "  --json      one JSON object on standard output\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "Exit statuses: see vesmar-setup --help and vesmar-setup(1).\n";

// One option as both sides need it: name, letter and takes_value fill the getopt_long table, apply
// stores the result.
struct OptionForm {
  const char* name;
  // The one-letter spelling, 0 when there is none.
  char letter;
  bool takes_value;
  // Gets a null value when takes_value is false, so only options that take one may read it. It may
  // throw UsageError, which parse_options holds back until all words are read.
  std::function<void(CommandLine&, const char* value)> apply;
};

// A subcommand, the options it accepts, how many operands it takes and its
// usage.
struct SubcommandForm {
  const char* name;
  CommandLine::Action action;
  std::vector<OptionForm> options;
  // An exact count: parse_command_line refuses more operands as well as fewer.
  std::size_t operands;
  // Handed on as a bare pointer in CommandLine::usage, so it must point at text that lives as long
  // as the program.
  const char* usage;
};

// Overwrites the action the subcommand set beforehand; parse_command_line recognises a request for
// help by that change.
const OptionForm help_option{"help", 'h', false, [](CommandLine& line, const char*) {
                               line.action = CommandLine::Action::help;
                             }};

const OptionForm json_option{"json", 0, false,
                             [](CommandLine& line, const char*) { line.json = true; }};

const OptionForm from_option{"from", 0, true, [](CommandLine& line, const char* value) {
                               // Both --from= and --from '' arrive here as an empty string. An
                               // empty CommandLine::from means the option was not given, so
                               // letting one through would silently turn a bundle install into one
                               // from the endpoint.
                               if (value[0] == '\0') {
                                 throw UsageError("option '--from' needs a folder");
                               }
                               line.from = value;
                             }};

// A digest given on the command line, checked here so that a typo is a
// wrong command line rather than a refused bundle.
std::string digest_value(const char* name, const char* value) {
  std::string digest(value);
  for (char& c : digest) {
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char holds for non-ASCII bytes on many platforms.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Checked after lowering, so digits typed in upper case are accepted and stored in the lower
  // case CommandLine promises.
  if (!is_sha256_digest(digest)) {
    throw UsageError(std::string("option '--") + name + "' needs 64 hexadecimal digits");
  }
  return digest;
}

const OptionForm application_pin_option{
    "application-sha256", 0, true, [](CommandLine& line, const char* value) {
      line.application_sha256 = digest_value("application-sha256", value);
    }};
const OptionForm updater_pin_option{"updater-sha256", 0, true,
                                    [](CommandLine& line, const char* value) {
                                      line.updater_sha256 = digest_value("updater-sha256", value);
                                    }};

// A window's length in whole seconds, from least to a day; a day is already
// more than any build needs to show it runs.
int seconds_value(const char* name, const char* value, int least) {
  constexpr long a_day = 24L * 60 * 60;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
  // otherwise refuse a good number.
  errno = 0;
  const long seconds = std::strtol(value, &end, 10);
  // The first character is tested because strtol itself skips leading blanks and takes a sign: "
  // 5", "+5" and the empty string are refused here. The test of *end refuses "30s", errno a number
  // too large for long. With least 1, "0" fails and "86400" passes, while "86401" is over the day.
  if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || seconds < least ||
      seconds > a_day) {
    throw UsageError(std::string("option '--") + name + "' needs a number of seconds from " +
                     std::to_string(least) + " to " + std::to_string(a_day));
  }
  // Cannot lose digits, since the value is at most 86400 by now.
  return static_cast<int>(seconds);
}

const OptionForm start_window_option{"start-window", 0, true,
                                     [](CommandLine& line, const char* value) {
                                       // At least one second, whereas the proof window below may
                                       // be 0, which turns the proof off.
                                       line.start_window = seconds_value("start-window", value, 1);
                                     }};
const OptionForm proof_window_option{"proof-window", 0, true,
                                     [](CommandLine& line, const char* value) {
                                       line.proof_window = seconds_value("proof-window", value, 0);
                                     }};

const std::vector<OptionForm> global_options = {
    help_option,
    {"version", 0, false,
     [](CommandLine& line, const char*) { line.action = CommandLine::Action::version; }},
};

// The rows copy the option objects above, which are initialised in the order they are written, so
// those definitions must stay ahead of this table. A row's options may be reordered freely: their
// positions matter only within one parse. Only fetch takes an operand.
const std::vector<SubcommandForm> subcommands = {
    {"install",
     CommandLine::Action::install,
     {json_option,
      {"if-needed", 0, false, [](CommandLine& line, const char*) { line.if_needed = true; }},
      from_option,
      application_pin_option,
      updater_pin_option,
      start_window_option,
      proof_window_option,
      help_option},
     0,
     install_usage},
    {"rollback",
     CommandLine::Action::rollback,
     {json_option, start_window_option, proof_window_option, help_option},
     0,
     rollback_usage},
    {"status",
     CommandLine::Action::status,
     {json_option, from_option, help_option},
     0,
     status_usage},
    {"uninstall", CommandLine::Action::uninstall, {json_option, help_option}, 0, uninstall_usage},
    {"fetch", CommandLine::Action::fetch, {help_option}, 1, fetch_usage},
};

// Long options are told apart by values above any letter.
constexpr int first_long_value = 256;

// The option getopt_long has just looked at, as it was written.
std::string option_word(const char* const argv[]) {
  const std::string last = argv[optind - 1];
  return last.rfind("--", 0) == 0 ? last : std::string("-") + static_cast<char>(optopt);
}

// Never returns, and parse_options depends on it: ':' matches no entry of the table, so the search
// there would run past its end. Every code but ':' is reported as an unknown option, including the
// '?' getopt_long gives for a value on an option that takes none, as in --json=1.
[[noreturn]] void refuse_option(int found, const std::string& word, const std::string& owner) {
  if (found == ':') {
    throw UsageError("option '" + word + "' needs a value");
  }
  throw UsageError("'" + word + "' is not an option of " + owner);
}

// getopt_long's table for the forms, and its letters into letters.
std::vector<option> option_table(const std::vector<OptionForm>& forms, std::string& letters) {
  std::vector<option> table;
  // ":" first: a missing value is told apart from an unknown option.
  letters = ":";
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const OptionForm& form = forms[i];
    // For install, if-needed at position 1 gets 257 and help gets the code of 'h', so -h and
    // --help come back as the same value.
    const int value = form.letter != 0 ? form.letter : first_long_value + static_cast<int>(i);
    // One entry per form, in the same order, because parse_options uses an entry's position as the
    // index into forms. The null flag makes getopt_long return the value instead of storing it.
    table.push_back(
        {form.name, form.takes_value ? required_argument : no_argument, nullptr, value});
    // With help as the only lettered option the string ends as ":h"; a letter that took a value
    // would be followed by a colon of its own.
    if (form.letter != 0) {
      letters += form.letter;
      letters += form.takes_value ? ":" : "";
    }
  }
  // getopt_long has no length argument and stops at this all-zero entry.
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// What getopt_long leaves of the words: those that are not options, and the
// first fault of an option other than an unknown one, for the caller to raise
// unless help was asked for.
struct ReadOptions {
  std::vector<std::string> operands;
  std::optional<UsageError> fault;
};

// getopt_long over argv after argv[0], the options of owner, each at most
// once. An unknown option is refused at once; any other fault waits until every option is
// read, since a -h after it still wins.
ReadOptions parse_options(int argc, char* argv[], const std::string& owner,
                          const std::vector<OptionForm>& forms, CommandLine& line) {
  std::string letters;
  const std::vector<option> table = option_table(forms, letters);
  opterr = 0;  // the errors are the one line vesmar-setup prints
  optind = 0;  // GNU getopt starts afresh, whatever an earlier parse left
  // Holds positions in forms rather than words, so -h followed by --help counts as a repeat.
  std::set<std::size_t> seen;
  ReadOptions read;
  for (int found;
       (found = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr)) != -1;) {
    // Stands outside the try so that the exception leaves the function; inside, it would be kept
    // as a fault and a -h could override it.
    if (found == '?') {
      refuse_option(found, option_word(argv), owner);
    }
    try {
      // Happens only when the option is the last word, as getopt_long otherwise takes the next
      // word whatever it looks like: install --from -h reads -h as the folder.
      if (found == ':') {
        refuse_option(found, option_word(argv), owner);
      }
      std::size_t which = 0;
      // Needs no bound: '?' and ':' have already thrown, and any other code came from this table.
      while (table[which].val != found) {
        ++which;
      }
      // Recorded before apply runs, so a repeated option never overwrites the first value, and one
      // whose value was refused still counts as given.
      if (!seen.insert(which).second) {
        throw UsageError("option '" + option_word(argv) + "' given twice");
      }
      forms[which].apply(line, optarg);
    } catch (const UsageError& wrong) {
      // The first fault is the one reported: install --from= --start-window 0 complains about the
      // folder.
      if (!read.fault) {
        read.fault = wrong;
      }
    }
  }
  // By default GNU getopt_long moves the operands behind the options, so fetch DIR -h works and
  // everything from optind on is an operand. Words after a "--" land here too, even those that
  // start with a dash.
  read.operands.assign(argv + optind, argv + argc);
  return read;
}

CommandLine parse_global_form(int argc, char* argv[]) {
  // Read before the parse, which may reorder argv: after "- --version" the first word would be
  // --version, while the message has to name "-".
  const std::string word = argv[1];
  CommandLine line;
  const ReadOptions read = parse_options(argc, argv, "vesmar-setup", global_options, line);
  if (read.fault) {
    throw *read.fault;
  }
  // The two tests catch different cases: a lone "-" is an operand although argc is 2, and --help
  // --version leaves no operand but has argc 3.
  if (!read.operands.empty() || argc > 2) {
    throw UsageError("'" + word + "' stands alone");
  }
  // A lone "--" gives neither option nor operand and passes the checks above; without this one the
  // default action would print the help.
  if (word == "--") {
    throw UsageError("'--' is not an option");
  }
  return line;
}

// Matches the whole name exactly. The reference points into the static table, so it outlives the
// parse.
const SubcommandForm& subcommand_named(const std::string& name) {
  const auto form = std::find_if(subcommands.begin(), subcommands.end(),
                                 [&name](const SubcommandForm& each) { return name == each.name; });
  if (form == subcommands.end()) {
    throw UsageError("unknown subcommand '" + name + "'");
  }
  return *form;
}

}  // namespace

CommandLine parse_command_line(int argc, char* argv[]) {
  // Also protects the read of argv[1] that follows.
  if (argc < 2) {
    throw UsageError("no subcommand given");
  }
  if (argv[1][0] == '-') {
    return parse_global_form(argc, argv);
  }
  const SubcommandForm& form = subcommand_named(argv[1]);
  CommandLine line;
  // Has to precede parse_options, or it would overwrite the help action a -h sets.
  line.action = form.action;
  // Shifted by one word so that the subcommand takes the place of argv[0], which getopt_long
  // skips: "vesmar-setup fetch DIR" is parsed as "fetch DIR" with a count of 2.
  ReadOptions read = parse_options(argc - 1, argv + 1, form.name, form.options, line);
  // Whoever is halfway through a command line may ask how it goes on.
  if (line.action == CommandLine::Action::help) {
    // Returns before faults and operand counts are looked at, so fetch -h works without DIR.
    line.usage = form.usage;
    return line;
  }
  if (read.fault) {
    throw *read.fault;
  }
  line.operands = std::move(read.operands);
  // The expected count is also the index of the first surplus word: fetch a b has two operands
  // where one is allowed, and the message names operands[1], "b".
  if (line.operands.size() > form.operands) {
    throw UsageError("unexpected '" + line.operands[form.operands] + "' after " + form.name);
  }
  if (line.operands.size() < form.operands) {
    throw UsageError(std::string(form.name) + " needs " + std::to_string(form.operands) +
                     " operand" + (form.operands == 1 ? "" : "s"));
  }
  // A digest pins a bundle's program; the endpoint's own manifests are the
  // only word on what it publishes.
  if (line.from.empty() && (!line.application_sha256.empty() || !line.updater_sha256.empty())) {
    // Tested only after all the words are read, so a digest may come before --from.
    throw UsageError("the digest options need --from");
  }
  return line;
}
