/*
 * Runs prepare_switch on homes where a switch can go ahead and on homes where something stands in
 * its way. On a fresh home it may change the mode of the staged programs but must not create the
 * folders they are meant for. On a broken home it must throw a filesystem_error whose first path
 * is the obstacle. Both kinds of test start from stage_both, and the broken homes come from a
 * table of functions that spoil one thing and return the path to expect.
 */
#include "install/switch_readiness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/components.h"
#include "install/layout.h"
#include "install_fixture.h"

namespace fs = std::filesystem;

class SwitchReadiness : public InstallTest {
 protected:
  // Leaves both staged programs without any execute bit, so that the 0755 seen later can come from
  // prepare_switch alone.
  void stage_both() {
    fs::create_directories(home / ".vesmar-staging");
    for (const Component* component : {&application_component, &updater_component}) {
      write_file(staged_file(home.path(), *component), "verified");
      fs::permissions(staged_file(home.path(), *component), fs::perms(0644));
    }
  }
};

TEST_F(SwitchReadiness, OnAFreshHomeMakesTheStagedProgramsExecutableAndCreatesNothing) {
  stage_both();
  prepare_switch(home.path());
  for (const Component* component : {&application_component, &updater_component}) {
    EXPECT_EQ(mode_of(staged_file(home.path(), *component)), 0755u) << component->final_file;
  }
  for (const char* absent : {".vesmar", ".vesmar-updater", ".config"}) {
    EXPECT_FALSE(fs::exists(home / absent)) << absent;
  }
}

struct BrokenHome {
  // Becomes part of the test's name, so it must be unique among the cases and hold just letters,
  // digits and underscores.
  const char* name;
  // Done to the home; returns the path the failure must name.
  fs::path (*break_home)(const fs::path& home, TestHome& test_home);
};

// SwitchReadiness already brings the test base class, so the parameter comes through
// WithParamInterface; TestWithParam would bring that base a second time.
class SwitchRefusal : public SwitchReadiness, public testing::WithParamInterface<BrokenHome> {};

TEST_P(SwitchRefusal, NamesWhatStandsInTheWayAndCreatesNothing) {
  stage_both();
  // Has to follow stage_both, since one case removes a staged program again.
  const fs::path named = GetParam().break_home(home.path(), home);
  try {
    prepare_switch(home.path());
    FAIL() << "no exception";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), named);
  }
  // Asks for a folder, not for mere existence, because one case puts a plain file under this very
  // name.
  EXPECT_FALSE(fs::is_directory(home / ".config/systemd/user/default.target.wants"));
}

// Makes the folders above the path, so that the file itself is the one thing wrong and the error
// has a single path to name.
fs::path file_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  write_file(path, "not a folder");
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchRefusal,
    testing::Values(BrokenHome{"unit_folder_a_file",
                               [](const fs::path& h, TestHome&) {
                                 return file_at(h / ".config/systemd/user");
                               }},
                    BrokenHome{"config_a_file",
                               [](const fs::path& h, TestHome&) { return file_at(h / ".config"); }},
                    BrokenHome{"wants_folder_a_file",
                               [](const fs::path& h, TestHome&) {
                                 return file_at(h / ".config/systemd/user/default.target.wants");
                               }},
                    BrokenHome{"updater_folder_a_file",
                               [](const fs::path& h, TestHome&) {
                                 return file_at(h / ".vesmar-updater");
                               }},
                    BrokenHome{"unit_folder_read_only",
                               [](const fs::path& h, TestHome& test_home) {
                                 fs::create_directories(h / ".config/systemd/user");
                                 // The folder exists and is of the right kind here; what fails is
                                 // writing in it, and the error must name the folder rather than a
                                 // file to be put there.
                                 test_home.make_read_only(h / ".config/systemd/user");
                                 return h / ".config/systemd/user";
                               }},
                    BrokenHome{"staged_updater_missing",
                               [](const fs::path& h, TestHome&) {
                                 // The one case where the home is in order and the staging folder
                                 // is not.
                                 fs::remove(staged_file(h, updater_component));
                                 return staged_file(h, updater_component);
                               }}),
    [](const testing::TestParamInfo<BrokenHome>& info) { return info.param.name; });
