/*
 * Runs the command-line parser over tables of argument words and checks the CommandLine it returns
 * or the UsageError it throws. Rows go through parse, which builds the argc and argv of a program
 * start, so a row holds just the words after the program's name. Separate tables cover plain
 * actions, refusals with their message, help for a subcommand, bundle options and time windows;
 * plain tests beside them cover rules that compare several calls or share one verdict. The parser
 * runs many times in one process, so a result must not depend on an earlier parse.
 */
#include "setup/command_line/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// getopt_long wants writable words, as main receives them.
CommandLine parse(std::vector<std::string> words) {
  // getopt_long starts at argv[1], so without a program name the first real word would be skipped.
  // The insertion has to come before the pointers are taken, because it can move the strings.
  words.insert(words.begin(), "vesmar-setup");
  std::vector<char*> argv;
  // Taken by reference: the pointers must lead into the strings of words, not into copies that end
  // with each turn of the loop.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // argv ends in a null pointer that argc does not count: for {"status", "--json"} argc is 3 and
  // argv holds 4 entries.
  argv.push_back(nullptr);
  // words and argv end with this call, so the tests can read the returned CommandLine only as long
  // as nothing in it points into them.
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

struct Accepted {
  std::vector<std::string> words;
  CommandLine::Action action;
  bool if_needed;
  bool json;
};

// The reason is the whole message, not a part of it, so a change of wording in the parser has to
// be repeated in the rows.
struct Refused {
  std::vector<std::string> words;
  std::string reason;
};

using Action = CommandLine::Action;

// Digests as the bundle forms take them.
const std::string lower(64, 'a');
// The same digest as lower in the other case: a row passes upper in and expects lower back.
const std::string upper(64, 'A');
const std::string other(64, 'b');

}  // namespace

class AcceptedForms : public testing::TestWithParam<Accepted> {};

// Operands have no column in Accepted, since none of these forms takes one; the test demands an
// empty list for all rows.
TEST_P(AcceptedForms, AreParsedIntoTheirAction) {
  const CommandLine line = parse(GetParam().words);
  EXPECT_EQ(line.action, GetParam().action);
  EXPECT_EQ(line.if_needed, GetParam().if_needed);
  EXPECT_EQ(line.json, GetParam().json);
  EXPECT_TRUE(line.operands.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AcceptedForms,
    testing::Values(Accepted{{"--help"}, Action::help, false, false},
                    Accepted{{"-h"}, Action::help, false, false},
                    Accepted{{"--version"}, Action::version, false, false},
                    Accepted{{"install"}, Action::install, false, false},
                    Accepted{{"install", "--if-needed", "--json"}, Action::install, true, true},
                    Accepted{{"install", "--json", "--if-needed"}, Action::install, true, true},
                    Accepted{{"status"}, Action::status, false, false},
                    Accepted{{"status", "--json"}, Action::status, false, true},
                    Accepted{{"uninstall", "--json"}, Action::uninstall, false, true},
                    Accepted{{"rollback"}, Action::rollback, false, false},
                    Accepted{{"rollback", "--json"}, Action::rollback, false, true}));

class RefusedForms : public testing::TestWithParam<Refused> {};

TEST_P(RefusedForms, RaiseOneLineSayingWhy) {
  try {
    parse(GetParam().words);
    // Reached only when parse returns normally. An exception of another type is not caught below,
    // and GoogleTest reports it as a failure of the row.
    FAIL() << "accepted";
  } catch (const UsageError& wrong) {
    EXPECT_EQ(wrong.what(), GetParam().reason);
  }
}

// Some rows fix which fault is named. In {"status", "-h", "--yaml"} the unknown option is reported
// although the help flag came first, and "-hx" is taken apart into -h and -x, of which -x is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedForms,
    testing::Values(
        Refused{{}, "no subcommand given"}, Refused{{"instal"}, "unknown subcommand 'instal'"},
        Refused{{"install", "--yes"}, "'--yes' is not an option of install"},
        Refused{{"status", "--if-needed"}, "'--if-needed' is not an option of status"},
        Refused{{"status", "--json", "--json"}, "option '--json' given twice"},
        Refused{{"status", "--json=yes"}, "'--json=yes' is not an option of status"},
        Refused{{"install", "now"}, "unexpected 'now' after install"},
        Refused{{"status", "-h", "--yaml"}, "'--yaml' is not an option of status"},
        Refused{{"status", "--yaml", "--help"}, "'--yaml' is not an option of status"},
        Refused{{"fetch", "-hx"}, "'-x' is not an option of fetch"},
        Refused{{"--json", "status"}, "'--json' is not an option of vesmar-setup"},
        Refused{{"-x"}, "'-x' is not an option of vesmar-setup"},
        Refused{{"--help", "install"}, "'--help' stands alone"},
        Refused{{"--help", "--version"}, "'--help' stands alone"},
        Refused{{"--"}, "'--' is not an option"},
        Refused{{"rollback", "--if-needed"}, "'--if-needed' is not an option of rollback"},
        Refused{{"status", "--proof-window", "3"}, "'--proof-window' is not an option of status"}));

// A subcommand's -h, and the first line of the usage it asks for.
namespace {

struct HelpForm {
  std::vector<std::string> words;
  // Includes the closing newline, so a usage whose first line runs on past the expected text does
  // not match.
  std::string usage_line;
};

}  // namespace

class SubcommandHelp : public testing::TestWithParam<HelpForm> {};

// Help outranks a stray operand, a malformed digest, a missing value, a repeated option and a
// window out of range. It does not outrank an unknown option: RefusedForms holds those rows.
TEST_P(SubcommandHelp, WinsOverAnyOtherFaultOfItsWords) {
  const CommandLine line = parse(GetParam().words);
  EXPECT_EQ(line.action, Action::help);
  const std::string usage = line.usage;
  // The + 1 keeps the newline. Were there none, npos + 1 would wrap to 0 and the empty substr
  // would fail the comparison.
  EXPECT_EQ(usage.substr(0, usage.find('\n') + 1), GetParam().usage_line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SubcommandHelp,
    testing::Values(
        HelpForm{{"status", "-h"}, "Usage: vesmar-setup status [--json] [--from DIR]\n"},
        HelpForm{{"status", "--json", "--help"},
                 "Usage: vesmar-setup status [--json] [--from DIR]\n"},
        HelpForm{{"install", "-h"}, "Usage: vesmar-setup install [--if-needed] [--json]\n"},
        HelpForm{{"install", "now", "--help"},
                 "Usage: vesmar-setup install [--if-needed] [--json]\n"},
        HelpForm{{"install", "--application-sha256", "x", "-h"},
                 "Usage: vesmar-setup install [--if-needed] [--json]\n"},
        HelpForm{{"install", "-h", "--from"},
                 "Usage: vesmar-setup install [--if-needed] [--json]\n"},
        HelpForm{{"uninstall", "--json", "--json", "-h"},
                 "Usage: vesmar-setup uninstall [--json]\n"},
        HelpForm{{"fetch", "-h"}, "Usage: vesmar-setup fetch DIR\n"},
        HelpForm{{"rollback", "--proof-window", "-1", "-h"},
                 "Usage: vesmar-setup rollback [--json] [--start-window SECONDS] "
                 "[--proof-window SECONDS]\n"},
        HelpForm{{"fetch", "a", "b", "--help"}, "Usage: vesmar-setup fetch DIR\n"}));

// vesmar-setup's own usage begins as install's does; a subcommand's shows no
// other subcommand.
TEST(SubcommandHelp, ShowsItsSubcommandAlone) {
  const std::vector<std::string> names = {"install", "status", "fetch", "uninstall", "rollback"};
  for (const std::string& name : names) {
    // Copied into a string of its own, because the CommandLine that parse returns here is gone at
    // the end of the statement.
    const std::string usage = parse({name, "-h"}).usage;
    for (const std::string& other : names) {
      // Compares two truths: the name must be absent exactly when it is another subcommand's, and
      // so present when it is its own. The "vesmar-setup " prefix matters, since a bare "install"
      // would also be found inside "uninstall".
      EXPECT_EQ(usage.find("vesmar-setup " + other) == std::string::npos, other != name)
          << name << " -h shows " << other;
    }
  }
}

// getopt_long keeps its position in global variables. The first parse is left by an exception
// partway through its words, and the next must still read from the start; the last line checks
// that json does not carry over either.
TEST(CommandLineParse, ASecondParseStartsAfresh) {
  EXPECT_THROW(parse({"status", "--yaml"}), UsageError);
  EXPECT_TRUE(parse({"status", "--json"}).json);
  EXPECT_FALSE(parse({"status"}).json);
}

// The bundle forms: a folder, and the digests a controller verified.
namespace {

struct BundleForm {
  std::vector<std::string> words;
  CommandLine::Action action;
  std::string from;
  std::string application_sha256;
  std::string updater_sha256;
  std::vector<std::string> operands;
};

}  // namespace

class BundleForms : public testing::TestWithParam<BundleForm> {};

TEST_P(BundleForms, CarryTheFolderAndTheDigests) {
  const CommandLine line = parse(GetParam().words);
  EXPECT_EQ(line.action, GetParam().action);
  EXPECT_EQ(line.from, GetParam().from);
  EXPECT_EQ(line.application_sha256, GetParam().application_sha256);
  EXPECT_EQ(line.updater_sha256, GetParam().updater_sha256);
  EXPECT_EQ(line.operands, GetParam().operands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleForms,
    testing::Values(
        BundleForm{{"fetch", "/srv/bundle"}, Action::fetch, "", "", "", {"/srv/bundle"}},
        // After "--" a word is a folder, whatever it looks like.
        BundleForm{{"fetch", "--", "-h"}, Action::fetch, "", "", "", {"-h"}},
        BundleForm{{"install", "--from", "b"}, Action::install, "b", "", "", {}},
        BundleForm{{"install", "--from=b", "--if-needed"}, Action::install, "b", "", "", {}},
        // Digests are compared with lowercase ones: whatever case the
        // controller printed them in, they mean the same bytes.
        BundleForm{
            {"install", "--application-sha256", upper, "--from", "b", "--updater-sha256", other},
            Action::install,
            "b",
            lower,
            other,
            {}},
        BundleForm{{"install", "--from", "b", "--updater-sha256", lower},
                   Action::install,
                   "b",
                   "",
                   lower,
                   {}},
        BundleForm{{"status", "--json", "--from", "./b"}, Action::status, "./b", "", "", {}}));

// The digests are well formed here, so the missing --from is the one fault left to refuse.
TEST(BundleForms, ADigestWithoutABundleIsRefused) {
  EXPECT_THROW(parse({"install", "--application-sha256", lower}), UsageError);
  EXPECT_THROW(parse({"install", "--if-needed", "--updater-sha256", lower}), UsageError);
}

// One digit short, one too long, a letter beyond f, nothing at all, and a space before 63 digits.
// The last has the right length of 64, so a check of length alone would let it through.
TEST(BundleForms, ADigestThatIsNotOneIsRefused) {
  for (const std::string& digest :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'), std::string(),
        " " + std::string(63, 'a')}) {
    EXPECT_THROW(parse({"install", "--from", "b", "--application-sha256", digest}), UsageError)
        << digest;
  }
}

// The two windows a build is proved in: whole seconds, the start window never
// 0, the proof window 0 to prove nothing, neither beyond a day.
namespace {

// The pair is start window first, proof window second.
struct WindowForm {
  std::vector<std::string> words;
  // Nothing when refused.
  std::optional<std::pair<int, int>> windows;
};

}  // namespace

class WindowForms : public testing::TestWithParam<WindowForm> {};

TEST_P(WindowForms, AreSecondsWithinTheirRange) {
  const std::optional<std::pair<int, int>>& expected = GetParam().windows;
  // A refused row ends here; going on would read an empty optional and call parse again outside
  // EXPECT_THROW.
  if (!expected) {
    EXPECT_THROW(parse(GetParam().words), UsageError);
    return;
  }
  const CommandLine line = parse(GetParam().words);
  EXPECT_EQ(std::make_pair(line.start_window, line.proof_window), *expected);
}

// A window not given keeps its default, 30 for the start and 10 for the proof. The limits are
// tried on both sides: 86400 passes and 86401 does not. "+3" and "3s" are refused though common
// number parsers would read a 3 from them, and the twenty-digit value exceeds 64 bits, so it must
// be refused rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowForms,
    testing::Values(
        WindowForm{{"install"}, std::make_pair(30, 10)},
        WindowForm{{"rollback"}, std::make_pair(30, 10)},
        WindowForm{{"install", "--proof-window", "0"}, std::make_pair(30, 0)},
        WindowForm{{"install", "--start-window=5", "--proof-window", "3"}, std::make_pair(5, 3)},
        WindowForm{{"rollback", "--start-window", "86400"}, std::make_pair(86400, 10)},
        WindowForm{{"install", "--start-window", "0"}, std::nullopt},
        WindowForm{{"install", "--start-window", "86401"}, std::nullopt},
        WindowForm{{"install", "--proof-window", "-1"}, std::nullopt},
        WindowForm{{"install", "--proof-window", "+3"}, std::nullopt},
        WindowForm{{"install", "--proof-window", "3s"}, std::nullopt},
        WindowForm{{"install", "--proof-window", ""}, std::nullopt},
        WindowForm{{"install", "--proof-window", "99999999999999999999"}, std::nullopt}));
