/*
 * Tests the cleanup stage on a home folder laid out by the fixture, comparing both the files left
 * behind and the systemctl calls recorded. The cases cover an empty home, a full earlier
 * installation beside a foreign unit, a dangling link, and a folder whose removal fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/installer.h"
#include "install_fixture.h"

namespace fs = std::filesystem;

class Cleanup : public InstallTest {
 protected:
  // What an earlier installation leaves, plus things that are not ours.
  void lay_out_earlier_install() {
    fs::create_directories(wants());
    for (const char* unit : {"vesmar.service", "vesmar-updater.service", "other.service"}) {
      write_file(units() / unit, "[Unit]\n");
      // The relative target is resolved from the link's own folder, not from the working
      // directory.
      fs::create_symlink("../" + std::string(unit), wants() / unit);
    }
    fs::create_directories(home / ".vesmar");
    fs::create_directories(home / ".vesmar-updater/nested");
    // Files inside both folders, one of them nested, mean that removing only empty directories
    // would not be enough.
    for (const char* file :
         {".vesmar/Vesmar", ".vesmar/Vesmar.tmp", ".vesmar/uninstall_vesmar.sh",
          ".vesmar-updater/vesmar_updater", ".vesmar-updater/nested/left-over"}) {
      write_file(home / file, "x");
    }
  }

  // Compared as a whole, so order counts: stop and disable come before the reload.
  const std::vector<std::string> all_commands = {
      "--user stop vesmar.service vesmar-updater.service",
      "--user disable vesmar.service vesmar-updater.service",
      "--user daemon-reload",
  };
};

TEST_F(Cleanup, OnAFreshHomeItRunsTheCommandsAndCreatesNothing) {
  Installer::cleanup_previous_install();
  probe.drain();
  EXPECT_EQ(home.systemctl_calls(), all_commands);
  EXPECT_TRUE(fs::is_empty(home.path()));
  EXPECT_EQ(shown_text(), "Eski kurulum kontrol ediliyor...");
}

TEST_F(Cleanup, RemovesOurUnitsLinksAndFoldersAndNothingElse) {
  lay_out_earlier_install();
  Installer::cleanup_previous_install();

  for (const char* unit : {"vesmar.service", "vesmar-updater.service"}) {
    // symlink_status looks at the link itself; plain exists follows it and would report a leftover
    // dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(units() / unit))) << unit;
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants() / unit))) << unit;
  }
  EXPECT_FALSE(fs::exists(home / ".vesmar"));
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater"));
  EXPECT_TRUE(fs::is_regular_file(units() / "other.service"));
  EXPECT_TRUE(fs::is_symlink(wants() / "other.service"));
  EXPECT_EQ(home.systemctl_calls(), all_commands);
}

TEST_F(Cleanup, ADanglingWantsLinkIsRemovedAsALink) {
  fs::create_directories(wants());
  // This target is never created, so the link dangles from the start.
  const fs::path elsewhere = home / "elsewhere.service";
  fs::create_symlink(elsewhere, wants() / "vesmar.service");
  ASSERT_FALSE(fs::exists(wants() / "vesmar.service"));
  Installer::cleanup_previous_install();
  EXPECT_FALSE(fs::exists(fs::symlink_status(wants() / "vesmar.service")));
  EXPECT_TRUE(fs::is_directory(wants()));
}

TEST_F(Cleanup, AFolderThatCannotBeRemovedStopsTheStage) {
  lay_out_earlier_install();
  // Entries of a read-only folder cannot be unlinked, which makes the removal fail.
  home.make_read_only(home / ".vesmar");
  EXPECT_THROW(Installer::cleanup_previous_install(), fs::filesystem_error);
  // The removals after the failing one, and the reload, were not done.
  EXPECT_TRUE(fs::exists(home / ".vesmar-updater/vesmar_updater"));
  // Stop and disable ran before the failure; the range leaves out the last command, daemon-reload.
  EXPECT_EQ(home.systemctl_calls(),
            std::vector<std::string>(all_commands.begin(), all_commands.end() - 1));
}
