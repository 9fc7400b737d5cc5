/*
 * Checks how status_differences turns an InstallationStatus into a list of differences. Each row
 * starts from a complete installation, which yields none, spoils a few fields and states the codes
 * and units that must come out, in order. The rows thereby fix which finding hides another and
 * which are reported side by side. A separate test fixes the wording for a failed signature.
 */
#include "setup/status/differences.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Stands for both the installed and the published program, so a component counts as current until
// a row changes one of the two.
constexpr char digest[] = "5b65beaf7b0815a48010faa1099b097a17c656067a9a1ec16d5320ff066d8166";

ComponentStatus complete_component(const std::string& name, const std::string& unit) {
  ComponentStatus component;
  component.name = name;
  component.path = "/home/kiosk/" + name;
  component.present = true;
  component.executable = true;
  component.sha256 = digest;
  component.manifest_http_status = 200;
  component.published_sha256 = digest;
  // Braced values fill the members in their declared order. Several are plain true, so swapping
  // two flags in the type would still compile and quietly change what the rows test.
  component.unit = {unit, "/u/" + unit, true, true, "/w/" + unit, true, "enabled", "active"};
  return component;
}

// The baseline has to yield no difference at all, which the row "complete" checks; otherwise its
// own findings would turn up in the other rows.
InstallationStatus complete_installation() {
  return {complete_component("application", "vesmar.service"),
          complete_component("updater", "vesmar-updater.service"), true, SwitchState::none,
          std::nullopt};
}

struct Row {
  // Also becomes the last part of the test's name, so it must be unique among the rows and hold
  // just letters, digits and underscores.
  const char* name;
  // Receives a fresh installation for its row, so changes do not add up from one row to the next.
  std::function<void(InstallationStatus&)> change;
  // code and unit of each difference, in order
  std::vector<std::pair<std::string, std::string>> expected;
};

}  // namespace

class Differences : public testing::TestWithParam<Row> {};

TEST_P(Differences, CarryTheirCodeAndUnit) {
  InstallationStatus installation = complete_installation();
  GetParam().change(installation);
  // Gathered first and compared as a whole, so a surplus difference or a wrong order fails as well
  // as a missing one.
  std::vector<std::pair<std::string, std::string>> found;
  for (const Difference& difference : status_differences(installation)) {
    found.emplace_back(difference.code, difference.unit);
    // The wording is left open here; the code in the message tells which difference came without a
    // text.
    EXPECT_FALSE(difference.text.empty()) << difference.code;
  }
  EXPECT_EQ(found, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Differences,
    testing::Values(Row{"complete", [](InstallationStatus&) {}, {}},
                    Row{"application_missing",
                        [](InstallationStatus& s) {
                          // A missing program has no digest either, yet it is reported once, as
                          // missing and not also as unreadable.
                          s.application.present = false;
                          s.application.sha256.reset();
                        },
                        {{"application-missing", ""}}},
                    Row{"updater_unreadable_is_not_also_outdated",
                        [](InstallationStatus& s) { s.updater.sha256.reset(); },
                        {{"updater-unreadable", ""}}},
                    Row{"application_not_executable_and_outdated",
                        [](InstallationStatus& s) {
                          // Two independent faults: "00" is a digest that was read but is not the
                          // published one, so both are listed, the executable bit first.
                          s.application.executable = false;
                          s.application.sha256 = "00";
                        },
                        {{"application-not-executable", ""}, {"application-outdated", ""}}},
                    Row{"updater_between_two_checks_is_no_difference",
                        [](InstallationStatus& s) {
                          // Anything but "active" would normally be reported; between_checks marks
                          // the pause as expected.
                          s.updater.unit.is_active = "activating";
                          s.updater.unit.between_checks = true;
                        },
                        {}},
                    Row{"updater_manifest_unavailable",
                        [](InstallationStatus& s) {
                          // With no published digest there is nothing to compare, so the installed
                          // program is not called outdated.
                          s.updater.published_sha256.reset();
                          s.updater.manifest_http_status = 404;
                        },
                        {{"updater-manifest-unavailable", ""}}},
                    Row{"unit_file_missing_and_not_linked",
                        [](InstallationStatus& s) {
                          // A file that is missing is not also said to differ, though as_written
                          // is false. The link is a finding of its own and stays in the list.
                          s.application.unit.present = false;
                          s.application.unit.as_written = false;
                          s.application.unit.linked = false;
                        },
                        {{"unit-file-missing", "vesmar.service"},
                         {"unit-not-linked", "vesmar.service"}}},
                    Row{"unit_file_differs_not_enabled_not_active",
                        [](InstallationStatus& s) {
                          s.updater.unit.as_written = false;
                          s.updater.unit.is_enabled = "disabled";
                          // No state at all counts as not active while the manager is reachable,
                          // unlike in the rows below where it is not.
                          s.updater.unit.is_active.reset();
                        },
                        {{"unit-file-differs", "vesmar-updater.service"},
                         {"unit-not-enabled", "vesmar-updater.service"},
                         {"unit-not-active", "vesmar-updater.service"}}},
                    // The manager's silence is said once, not as every unit inactive.
                    Row{"manager_unreachable",
                        [](InstallationStatus& s) {
                          s.manager_reachable = false;
                          for (ComponentStatus* c : {&s.application, &s.updater}) {
                            c->unit.is_enabled.reset();
                            c->unit.is_active.reset();
                          }
                        },
                        {{"manager-unreachable", ""}}},
                    Row{"manager_unreachable_unit_file_still_checked",
                        [](InstallationStatus& s) {
                          // The file on disk can be judged without the manager, and its difference
                          // comes before the manager's.
                          s.manager_reachable = false;
                          s.application.unit.as_written = false;
                        },
                        {{"unit-file-differs", "vesmar.service"}, {"manager-unreachable", ""}}},
                    // A build whose services run and whose programs are current
                    // still differs until its switch is done.
                    Row{"switch_unfinished",
                        [](InstallationStatus& s) { s.switch_state = SwitchState::unfinished; },
                        {{"switch-unfinished", ""}}},
                    Row{"build_unproven",
                        [](InstallationStatus& s) { s.switch_state = SwitchState::unproven; },
                        {{"build-unproven", ""}}},
                    Row{"kept_build_is_no_difference",
                        [](InstallationStatus& s) {
                          s.previous = PreviousBuild{"/home/kiosk/.vesmar-previous", {"a", "b"}};
                        },
                        {}}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

TEST(DifferenceTexts, SayWhyAPublishedSignatureFailsOnce) {
  InstallationStatus installation = complete_installation();
  installation.application.signature_checked = true;
  installation.application.signature_problem =
      "does not verify (made by none of the built-in keys, or the manifest was changed after "
      "signing)";
  const std::vector<Difference> found = status_differences(installation);
  // Stops the test when the count is wrong, since found[0] below would read past an empty vector.
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].text,
            "application: the published build's signature: does not verify (made by none of the "
            "built-in keys, or the manifest was changed after signing)");
}
