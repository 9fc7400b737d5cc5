/*
 * Pins down a text scan rather than a JSON parser: the digest is what stands in quotes after the
 * first quoted key and its colon, returned byte for byte. An empty result covers a missing value
 * as well as an empty one, so a separate function words the reason from the HTTP status.
 */
#include "transfer/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

struct ManifestCase {
  const char* name;
  const char* manifest;
  const char* expected;
};

class ExtractHash : public testing::TestWithParam<ManifestCase> {};

TEST_P(ExtractHash, FindsTheFirstQuotedValueAfterTheKey) {
  EXPECT_EQ(extract_hash(GetParam().manifest), GetParam().expected);
}

// With no closing quote the value runs to the end of the text, final brace included. The case name
// becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractHash,
    testing::Values(
        ManifestCase{"plain", R"({"hash256": "abc"})", "abc"},
        ManifestCase{"key_anywhere", R"({"version": "1.2", "size": 10, "hash256":"abc", "x": 1})",
                     "abc"},
        ManifestCase{"line_breaks_around_colon", "{\n  \"hash256\"\n  :\n  \"abc\"\n}", "abc"},
        ManifestCase{"first_key_wins", R"({"hash256": "first", "hash256": "second"})", "first"},
        ManifestCase{"only_sha256_member", R"({"sha256": "abc"})", ""},
        ManifestCase{"unquoted_key_is_not_the_key", R"({hash256: "abc"})", ""},
        ManifestCase{"upper_case_kept", R"({"hash256": "ABCDEF"})", "ABCDEF"},
        ManifestCase{"spaces_kept", R"({"hash256": " abc "})", " abc "},
        ManifestCase{"escapes_not_undone", R"({"hash256": "a\u0062c"})", R"(a\u0062c)"},
        ManifestCase{"no_closing_quote", "{\"hash256\": \"abc\n}", "abc\n}"},
        ManifestCase{"empty_value", R"({"hash256": ""})", ""},
        ManifestCase{"no_colon_after_key", R"({"hash256" "abc"})", ""},
        ManifestCase{"no_quote_after_colon", R"({"hash256": 12345})", ""},
        ManifestCase{"empty_text", "", ""},
        ManifestCase{"html_error_page", "<html><body>404 Not Found</body></html>", ""}),
    [](const testing::TestParamInfo<ManifestCase>& info) { return info.param.name; });

TEST(ManifestProblem, SaysWhyNoDigestWasPublished) {
  // Status 0 stands for a request that got no answer; 200 means that a body arrived but held no
  // digest.
  for (const auto& [status, why] : std::vector<std::pair<long, std::string>>{
           {0, "no response"}, {404, "HTTP 404"}, {200, "no hash256 value in it"}}) {
    EXPECT_EQ(manifest_problem(status), why) << status;
  }
}
