/*
 * Checks how the words that concern a bundle folder are parsed: fetch with its folder, install and
 * status with --from, and the two digest options. parse() lays the words out as main would receive
 * them and hands them to parse_command_line; the tests then compare the CommandLine's fields or
 * expect a UsageError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/command_line.h"

namespace {

// getopt_long wants writable words, as main receives them.
CommandLine parse(std::vector<std::string> words) {
  // getopt_long starts at argv[1], so a program name has to fill the first place.
  words.insert(words.begin(), "vesmar-setup");
  std::vector<char*> argv;
  for (std::string& word : words) {
    // These pointers lead into the strings of words, which must not grow or be reassigned from
    // here on.
    argv.push_back(word.data());
  }
  // The closing null is not counted: for install --from b, argc is 4 and argv has 5 entries.
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

const std::string lower(64, 'a');
// The same digest as lower but for its case; a parse given this one must return lower.
const std::string upper(64, 'A');
const std::string other(64, 'b');

// An empty string in a row means that the option was not given.
struct BundleForm {
  std::vector<std::string> words;
  CommandLine::Action action;
  std::string from;
  std::string application_sha256;
  std::string updater_sha256;
  std::vector<std::string> operands;
};

using Action = CommandLine::Action;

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

TEST(BundleForms, ADigestWithoutABundleIsRefused) {
  EXPECT_THROW(parse({"install", "--application-sha256", lower}), UsageError);
  EXPECT_THROW(parse({"install", "--if-needed", "--updater-sha256", lower}), UsageError);
}

TEST(BundleForms, ADigestThatIsNotOneIsRefused) {
  // One digit short, one too many, a letter just past the hex digits, nothing at all, and a
  // leading space that brings the length to 64 without making it a digest.
  for (const std::string& digest :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'), std::string(),
        " " + std::string(63, 'a')}) {
    EXPECT_THROW(parse({"install", "--from", "b", "--application-sha256", digest}), UsageError)
        << digest;
  }
}

}  // namespace
