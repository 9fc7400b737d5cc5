#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/components.h"
#include "install/installer.h"
#include "install/layout.h"
#include "install/program_source.h"
#include "install_fixture.h"
#include "maker_signature.h"

namespace fs = std::filesystem;

namespace {

// A source of fixed bytes, the way a bundle on disk would provide them.
ProgramSource fixed_source(const std::string& program, const std::string& manifest,
                           bool completes = true) {
  return {[program, completes](const Component&, const fs::path& destination) {
            write_file(destination, program);
            TransferResult put;
            put.complete = completes;
            return put;
          },
          [manifest](const Component&) {
            return TextTransfer{manifest, {}};
          },
          [manifest](const Component&) {
            return SignatureText{maker_signature(manifest), "none"};
          }};
}

// Uses the key hash256, the one whose absence counts as a mismatch in the fetch tests. The value
// is 64 hex digits.
std::string manifest_of(const std::string& bytes) {
  return R"({"hash256": ")" + reference_sha256(bytes) + R"("})";
}

std::set<fs::path> entries_of(const fs::path& folder) {
  std::set<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    entries.insert(entry.path());
  }
  return entries;
}

}  // namespace

class StagePlace : public InstallTest {
 protected:
  fs::path staged_application() const { return staged_file(home.path(), application_component); }
};

// What the home shows once both are staged: one folder of its own beside
// nothing of the installation, holding the two programs, neither runnable.
TEST_F(StagePlace, BothProgramsAreStagedSideBySideInOneFolderOfTheHomeApartFromTheInstallation) {
  const fs::path staged_updater = staged_file(home.path(), updater_component);
  Installer::stage_component(application_component, staged_application(),
                             fixed_source("build 7", manifest_of("build 7")));
  Installer::stage_component(updater_component, staged_updater,
                             fixed_source("updater 3", manifest_of("updater 3")));
  const fs::path staging = staged_application().parent_path();
  EXPECT_EQ(entries_of(home.path()), std::set<fs::path>{staging});
  for (const Component* component : {&application_component, &updater_component}) {
    EXPECT_NE(staging, home / component->folder) << "staged among the installed programs";
  }
  EXPECT_EQ(entries_of(staging), (std::set<fs::path>{staged_application(), staged_updater}));
  EXPECT_EQ(read_file(staged_application()), "build 7");
  EXPECT_EQ(read_file(staged_updater), "updater 3");
  for (const fs::path& staged : {staged_application(), staged_updater}) {
    EXPECT_EQ(mode_of(staged) & 0111, 0u) << staged;
  }
}

TEST_F(StagePlace, AVerifiedProgramIsStagedNotExecutableAndNothingElseIsTouched) {
  Installer::stage_component(application_component, staged_application(),
                             fixed_source("build 7", manifest_of("build 7")));
  EXPECT_EQ(read_file(staged_application()), "build 7");
  EXPECT_EQ(mode_of(staged_application()) & 0111, 0u);
  EXPECT_FALSE(fs::exists(home / ".vesmar"));
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{"Vesmar indiriliyor...", "Bütünlük kontrolü yapılıyor..."}));
}

// One source and the error it must raise. What the source delivers and what it reports are
// separate fields, so a row can combine the right bytes with a failed transfer.
struct StageFailure {
  const char* name;
  // Points at the component object itself, which has to outlive the rows.
  const Component* component;
  std::string program;
  std::string manifest;
  // What the source claims about the transfer, whether or not the bytes are right.
  bool completes;
  const char* text;
};

class StageFailures : public StagePlace, public testing::WithParamInterface<StageFailure> {};

TEST_P(StageFailures, RaiseTheComponentsTextAndPlaceNothing) {
  const StageFailure& row = GetParam();
  const fs::path staged = staged_file(home.path(), *row.component);
  try {
    Installer::stage_component(*row.component, staged,
                               fixed_source(row.program, row.manifest, row.completes));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), row.text);
  }
  // The component's folder appears when it is placed, so a failed staging must not have made it.
  EXPECT_FALSE(fs::exists(home / row.component->folder));
  // Holds whether the rejected file is kept without execute bits or is gone, as mode_of gives 0
  // for a missing path.
  EXPECT_EQ(mode_of(staged) & 0111, 0u);
}

// In application_incomplete the bytes match the manifest, so the failed transfer alone causes the
// error and it has its own text. An empty manifest gives the same text as a wrong digest.
INSTANTIATE_TEST_SUITE_P(
    Rows, StageFailures,
    testing::Values(StageFailure{"application_incomplete", &application_component, "build 7",
                                 manifest_of("build 7"), false, "Vesmar indirilemedi"},
                    StageFailure{"application_other_bytes", &application_component, "tampered",
                                 manifest_of("build 7"), true, "Vesmar hash uyuşmuyor"},
                    StageFailure{"application_no_manifest", &application_component, "build 7", "",
                                 true, "Vesmar hash uyuşmuyor"},
                    // The updater's transfer result is not examined: only its digest counts.
                    StageFailure{"updater_incomplete_and_other_bytes", &updater_component, "cut",
                                 manifest_of("updater 3"), false, "Updater hash uyuşmuyor"},
                    StageFailure{"updater_no_manifest", &updater_component, "updater 3", "", true,
                                 "Updater hash uyuşmuyor"}),
    [](const testing::TestParamInfo<StageFailure>& info) { return info.param.name; });

TEST_F(StagePlace, AnIncompleteUpdaterWithTheRightBytesIsStaged) {
  const fs::path staged = staged_file(home.path(), updater_component);
  // The source reports failure although it wrote the right bytes. For the updater the digest
  // decides, so this must not throw; the application would be refused here.
  Installer::stage_component(updater_component, staged,
                             fixed_source("updater 3", manifest_of("updater 3"), false));
  EXPECT_EQ(read_file(staged), "updater 3");
}

TEST_F(StagePlace, PlacingMovesTheStagedFileToItsFinalNameExecutable) {
  Installer::stage_component(application_component, staged_application(),
                             fixed_source("build 7", manifest_of("build 7")));
  fs::create_directories(home / ".vesmar");
  // An older program at the final name shows that placing replaces it and does not stop at it.
  write_file(home / ".vesmar/Vesmar", "build 6");
  Installer::place_component(application_component, staged_application());
  EXPECT_EQ(read_file(home / ".vesmar/Vesmar"), "build 7");
  EXPECT_EQ(mode_of(home / ".vesmar/Vesmar"), 0755u);
  EXPECT_EQ(mode_of(home / ".vesmar"), 0755u);
  // The file is moved, so no second copy stays in the staging folder.
  EXPECT_FALSE(fs::exists(staged_application()));
}

TEST_F(StagePlace, PlacingWithoutAStagedFileRaisesAndCreatesNoProgram) {
  // staged_file works out a path without creating anything, so there is nothing to move here.
  EXPECT_THROW(
      Installer::place_component(updater_component, staged_file(home.path(), updater_component)),
      fs::filesystem_error);
  // The check is for the program itself; the folder may have been made before the move failed.
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater/vesmar_updater"));
}

TEST_F(StagePlace, TheWindowsCleanupRemovesTheStagingFolder) {
  fs::create_directories(home / ".vesmar-staging");
  write_file(home / ".vesmar-staging/Vesmar.tmp", "staged");
  Installer::cleanup_previous_install();
  EXPECT_FALSE(fs::exists(home / ".vesmar-staging"));
}

// After the window's installation there is nothing to go back to and no
// switch of vesmar-setup's to finish.
TEST_F(StagePlace, TheWindowsCleanupRemovesTheKeptBuildAndTheSwitchMarker) {
  fs::create_directories(home / ".vesmar-previous");
  write_file(home / ".vesmar-previous/Vesmar", "build 6");
  write_file(home / ".vesmar-switch", "target new\n");
  Installer::cleanup_previous_install();
  EXPECT_FALSE(fs::exists(home / ".vesmar-previous"));
  EXPECT_FALSE(fs::exists(home / ".vesmar-switch"));
}

TEST_F(StagePlace, RemovalNamesExactlyThePathsThatWereThere) {
  fs::create_directories(wants());
  write_file(units() / "vesmar.service", "[Unit]\n");
  fs::create_symlink("../vesmar.service", wants() / "vesmar.service");
  fs::create_directories(home / ".vesmar-updater");
  fs::create_directories(home / ".vesmar-staging");
  std::vector<fs::path> removed;
  Installer::remove_installation(removed);
  EXPECT_EQ(removed, (std::vector<fs::path>{wants() / "vesmar.service", units() / "vesmar.service",
                                            home / ".vesmar-updater", home / ".vesmar-staging"}));
  removed.clear();
  Installer::remove_installation(removed);
  EXPECT_TRUE(removed.empty());
  // No status line: removal is the cleanup's work without its announcement.
  EXPECT_TRUE(report.lines().empty());
}

TEST_F(StagePlace, ARemovalThatFailsPartWayHasNamedWhatWentBeforeIt) {
  fs::create_directories(wants());
  write_file(units() / "vesmar-updater.service", "[Unit]\n");
  fs::create_symlink("../vesmar-updater.service", wants() / "vesmar-updater.service");
  fs::create_directories(home / ".vesmar");
  fs::create_directories(home / ".vesmar-updater/kept");
  write_file(home / ".vesmar-updater/kept/left-over", "x");
  fs::create_directories(home / ".vesmar-staging");
  // The file inside can no longer be unlinked, so removal breaks on the updater's folder, after
  // the application's and before the staging folder.
  home.make_read_only(home / ".vesmar-updater/kept");
  std::vector<fs::path> removed;
  EXPECT_THROW(Installer::remove_installation(removed), fs::filesystem_error);
  // A path is named once it is gone, so the updater's folder, where removal failed, is missing
  // from the list.
  EXPECT_EQ(removed, (std::vector<fs::path>{wants() / "vesmar-updater.service",
                                            units() / "vesmar-updater.service", home / ".vesmar"}));
  // The first failure ends the removal, so later folders are not tried.
  EXPECT_TRUE(fs::exists(home / ".vesmar-staging"));
}
