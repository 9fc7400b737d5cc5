/*
 * Checks that bundle metadata survives the trip to JSON text and back, and that damaged text is
 * turned down. sample() supplies one valid value, bundle_metadata_json writes it, and
 * parse_bundle_metadata reads it into a result that tests false when the text is refused. The
 * damage cases parse the valid text, alter it in one place and dump it again, so a refusal can be
 * put down to that single change.
 */
#include "setup/bundle/metadata.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using Json = nlohmann::json;

// Sixty-four lowercase hex digits, the form the reader accepts: digest_short (63) and
// digest_upper_case below are refused. The two digests use different letters so that a swap of
// application and updater shows.
const std::string app_digest(64, 'a');
const std::string updater_digest(64, 'b');

BundleMetadata sample() {
  return {"downloads.example.com:8443",
          "2026-12-23T23:40:00Z",
          {app_digest, 30'000'000},
          {updater_digest, 2'100'000}};
}

TEST(BundleMetadata, ReadsBackWhatItWrites) {
  const auto read = parse_bundle_metadata(bundle_metadata_json(sample()));
  // ASSERT, not EXPECT: the lines below dereference the result, which must hold a value.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->download_host, "downloads.example.com:8443");
  EXPECT_EQ(read->fetched_at, "2026-12-23T23:40:00Z");
  EXPECT_EQ(read->application.sha256, app_digest);
  EXPECT_EQ(read->application.size, 30'000'000U);
  EXPECT_EQ(read->updater.sha256, updater_digest);
  EXPECT_EQ(read->updater.size, 2'100'000U);
}

TEST(BundleMetadata, NamesTheFixedFilesInTheDocumentedOrder) {
  const Json written = Json::parse(bundle_metadata_json(sample()));
  EXPECT_EQ(written.at("schema_version"), 1);
  EXPECT_EQ(written.at("application").at("file"), "Vesmar.lin");
  EXPECT_EQ(written.at("application").at("manifest"), "linux.json");
  EXPECT_EQ(written.at("updater").at("file"), "updater.lin");
  EXPECT_EQ(written.at("updater").at("manifest"), "updater.json");
  // Order is checked on the raw text, since nlohmann::json sorts object keys by default and the
  // parsed copy has lost it. The smaller offset is the member written first.
  const auto first = bundle_metadata_json(sample()).find("schema_version");
  EXPECT_LT(first, bundle_metadata_json(sample()).find("download_host"));
}

// The lambdas below convert to this plain function pointer because they capture nothing.
struct Damage {
  const char* name;
  // Applied to a valid document; the result must not be taken for a bundle.
  void (*apply)(Json&);
};

class DamagedMetadata : public testing::TestWithParam<Damage> {};

TEST_P(DamagedMetadata, IsNoBundle) {
  Json document = Json::parse(bundle_metadata_json(sample()));
  GetParam().apply(document);
  EXPECT_FALSE(parse_bundle_metadata(document.dump()));
}

// The last argument names each test after its case, so a name must be unique and keep to letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedMetadata,
    testing::Values(
        Damage{"newer_schema", [](Json& d) { d["schema_version"] = 2; }},
        Damage{"schema_as_text", [](Json& d) { d["schema_version"] = "1"; }},
        Damage{"no_schema", [](Json& d) { d.erase("schema_version"); }},
        Damage{"no_host", [](Json& d) { d.erase("download_host"); }},
        Damage{"fetched_at_a_number", [](Json& d) { d["fetched_at"] = 1; }},
        Damage{"no_updater", [](Json& d) { d.erase("updater"); }},
        Damage{"application_a_list", [](Json& d) { d["application"] = Json::array(); }},
        // A reader opens only the fixed names; a document naming others
        // describes some other folder.
        Damage{"program_outside", [](Json& d) { d["application"]["file"] = "../../bin/sh"; }},
        Damage{"manifest_renamed", [](Json& d) { d["updater"]["manifest"] = "linux.json"; }},
        Damage{"file_a_number", [](Json& d) { d["application"]["file"] = 7; }},
        Damage{"digest_short", [](Json& d) { d["application"]["sha256"] = std::string(63, 'a'); }},
        Damage{"digest_upper_case", [](Json& d) { d["updater"]["sha256"] = std::string(64, 'B'); }},
        Damage{"digest_missing", [](Json& d) { d["updater"].erase("sha256"); }},
        Damage{"size_negative", [](Json& d) { d["application"]["size"] = -1; }},
        Damage{"size_as_text", [](Json& d) { d["application"]["size"] = "30000000"; }},
        Damage{"size_fractional", [](Json& d) { d["updater"]["size"] = 1.5; }},
        Damage{"not_an_object", [](Json& d) { d = Json::array({1}); }}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(BundleMetadata, TextThatIsNoJsonIsNoBundle) {
  // "null" does parse as JSON but holds no object, so it is refused along with the broken texts.
  for (const char* text : {"", "{", "{\"schema_version\": 1,", "null", "<html></html>"}) {
    EXPECT_FALSE(parse_bundle_metadata(text)) << text;
  }
}

TEST(BundleMetadata, ExtraMembersAreIgnored) {
  Json document = Json::parse(bundle_metadata_json(sample()));
  document["note"] = "pinned for the spring rollout";
  EXPECT_TRUE(parse_bundle_metadata(document.dump()));
}

}  // namespace
