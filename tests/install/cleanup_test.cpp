/*
 * Runs the cleanup stage against a test home and checks what it takes, what it spares and which
 * systemctl commands it gives. A test lays out files, units and links, calls
 * Installer::cleanup_previous_install() directly, then compares the disk and the recorded calls
 * with what it expects. Two tests make a folder impossible to remove and expect the stage to throw
 * with the installation still in place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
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
      // The target is relative to the link's own folder: from the wants folder,
      // "../vesmar.service" leads to the unit file one level up.
      fs::create_symlink("../" + std::string(unit), wants() / unit);
    }
    fs::create_directories(home / ".vesmar");
    fs::create_directories(home / ".vesmar-updater/nested");
    for (const char* file :
         {".vesmar/Vesmar", ".vesmar/Vesmar.tmp", ".vesmar/uninstall_vesmar.sh",
          ".vesmar-updater/vesmar_updater", ".vesmar-updater/nested/left-over"}) {
      write_file(home / file, "x");
    }
  }

  // Compared as a whole vector, so a missing, additional or reordered command fails the test:
  // stop, then disable, then daemon-reload.
  const std::vector<std::string> all_commands = {
      "--user stop vesmar.service vesmar-updater.service",
      "--user disable vesmar.service vesmar-updater.service",
      "--user daemon-reload",
  };
};

TEST_F(Cleanup, OnAFreshHomeItRunsTheCommandsAndCreatesNothing) {
  Installer::cleanup_previous_install();
  // The commands are given even though there is no unit to stop; their order is checked too.
  EXPECT_EQ(home.systemctl_calls(), all_commands);
  EXPECT_TRUE(fs::is_empty(home.path()));
  EXPECT_EQ(shown_text(), "Eski kurulum kontrol ediliyor...");
}

TEST_F(Cleanup, RemovesOurUnitsLinksAndFoldersAndNothingElse) {
  lay_out_earlier_install();
  Installer::cleanup_previous_install();

  for (const char* unit : {"vesmar.service", "vesmar-updater.service"}) {
    // symlink_status looks at the entry itself. A plain exists() follows links, so a wants link
    // left behind after its unit file was removed would pass as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(units() / unit))) << unit;
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants() / unit))) << unit;
  }
  EXPECT_FALSE(fs::exists(home / ".vesmar"));
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater"));
  EXPECT_TRUE(fs::is_regular_file(units() / "other.service"));
  EXPECT_TRUE(fs::is_symlink(wants() / "other.service"));
  EXPECT_EQ(home.systemctl_calls(), all_commands);
}

// The uninstall script stops the services, takes their links and both
// program folders, and leaves the unit files and what vesmar-setup kept for
// its updates: all of it goes, so that the new installation has nothing to
// go back to.
TEST_F(Cleanup, TakesWhatTheUninstallScriptLeaves) {
  lay_out_earlier_install();
  for (const char* folder : {".vesmar-previous", ".vesmar-previous.new"}) {
    fs::create_directories(home / folder);
    write_file(home / folder / "Vesmar", "build 1");
    write_file(home / folder / "SHA256SUMS", "");
  }
  write_file(home / ".vesmar-switch", "switch");
  // The script has already taken the links, so the stage meets unit files without them and must
  // not fail on their absence.
  for (const char* unit : {"vesmar.service", "vesmar-updater.service"}) {
    fs::remove(wants() / unit);
  }
  fs::remove_all(home / ".vesmar");
  fs::remove_all(home / ".vesmar-updater");
  Installer::cleanup_previous_install();
  for (const char* left :
       {".vesmar-previous", ".vesmar-previous.new", ".vesmar-switch",
        ".config/systemd/user/vesmar.service", ".config/systemd/user/vesmar-updater.service"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / left))) << left;
  }
  EXPECT_TRUE(fs::is_regular_file(units() / "other.service"));
}

TEST_F(Cleanup, ADanglingWantsLinkIsRemovedAsALink) {
  fs::create_directories(wants());
  const fs::path elsewhere = home / "elsewhere.service";
  fs::create_symlink(elsewhere, wants() / "vesmar.service");
  // Proves the setup: exists() follows the link to a file that was never created, so false here
  // means that the link dangles.
  ASSERT_FALSE(fs::exists(wants() / "vesmar.service"));
  Installer::cleanup_previous_install();
  EXPECT_FALSE(fs::exists(fs::symlink_status(wants() / "vesmar.service")));
  // Only the link goes; the folder that held it stays, even when that leaves it empty.
  EXPECT_TRUE(fs::is_directory(wants()));
}

TEST_F(Cleanup, AFolderThatCannotBeRemovedStopsTheStageBeforeAnythingIsTouched) {
  lay_out_earlier_install();
  // The folder still holds left-over, which cannot be removed while its folder refuses changes. It
  // lies deep in the second program folder, so the stage has to find it before it deletes from the
  // first.
  home.make_read_only(home / ".vesmar-updater/nested");
  try {
    Installer::cleanup_previous_install();
    FAIL() << "no exception";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), home / ".vesmar-updater/nested");
  }
  // Not even stopped: the installation runs on as it was.
  EXPECT_TRUE(home.systemctl_calls().empty());
  for (const char* kept :
       {".vesmar/Vesmar", ".vesmar-updater/vesmar_updater", ".config/systemd/user/vesmar.service",
        ".config/systemd/user/default.target.wants/vesmar.service"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(home / kept))) << kept;
  }
}

TEST_F(Cleanup, RemovesFoldersOfItsOwnWhateverTheirModes) {
  lay_out_earlier_install();
  // name: what the application left, made read-only, unlistable, or both
  const std::vector<std::pair<std::string, fs::perms>> folders = {
      {".vesmar/resources", fs::perms::owner_read | fs::perms::owner_exec},
      {".vesmar/resources/deeper", fs::perms::none},
      {".vesmar-updater/cache", fs::perms::owner_exec},
  };
  // The files go in before the modes are set, because a folder without write permission takes no
  // new entry. They also keep the folders from being empty, so removal must first regain access to
  // them.
  for (const auto& [folder, mode] : folders) {
    fs::create_directories(home / folder);
    write_file(home / folder / "state.db", "x");
  }
  // Backwards through the list means deeper before resources, so that a parent's new mode can
  // never bar the way to a child still to be changed.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    fs::permissions(home / folder->first, folder->second);
  }
  Installer::cleanup_previous_install();
  EXPECT_FALSE(fs::exists(home / ".vesmar"));
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater"));
  EXPECT_EQ(home.systemctl_calls(), all_commands);
}

TEST_F(Cleanup, ACheckThatFailsLeavesEveryModeAsItFoundIt) {
  lay_out_earlier_install();
  fs::create_directories(home / ".vesmar/closed/inner");
  home.make_read_only(home / ".vesmar/closed/inner");
  // Mode 0 hides inner, so the stage has to open closed to find what stops it, and must set the
  // mode back to 0 before the error leaves it.
  fs::permissions(home / ".vesmar/closed", fs::perms::none);
  EXPECT_THROW(Installer::cleanup_previous_install(), fs::filesystem_error);
  EXPECT_EQ(mode_of(home / ".vesmar/closed"), 0u);
  // Without search permission on closed the test itself could not look at inner, so it reopens the
  // folder first.
  fs::permissions(home / ".vesmar/closed", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_directory(home / ".vesmar/closed/inner"));
}
