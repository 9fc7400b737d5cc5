#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/install_lock.h"
#include "install/installer.h"
#include "install_fixture.h"

namespace fs = std::filesystem;

namespace {

// Every entry below a folder: path, kind and mode, and bytes or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Sorted by path, so two snapshots compare equal whatever order the folders are read in.
  std::map<std::string, std::string> entries;
  // The iterator does not enter folders through symbolic links by default, so a link appears as
  // one entry.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    // Describes the link itself. A status that followed links would report the target's kind, and
    // the link branch below would not be reached.
    const auto status = entry.symlink_status();
    // Written in decimal: 0755 becomes "493" and 0644 becomes "420".
    const auto mode = std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) {
      entries[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "folder " + mode;
    } else {
      entries[name] = "file " + mode + " " + read_file(entry.path());
    }
  }
  return entries;
}

}  // namespace

class Sequence : public InstallTest {};

TEST_F(Sequence, ASuccessfulRunShowsEveryStageInOrderThenTheGreenLine) {
  endpoint.publish_both();
  Installer::run();
  EXPECT_EQ(report.lines(), (std::vector<std::string>{
                                "Eski kurulum kontrol ediliyor...",
                                "Vesmar indiriliyor...",
                                "Bütünlük kontrolü yapılıyor...",
                                "Updater indiriliyor...",
                                "systemd servisleri oluşturuluyor...",
                                "Uninstaller oluşturuluyor...",
                                success_line,
                            }));
  EXPECT_EQ(report.fraction(), 1.0);
  EXPECT_FALSE(report.ended_in_error());
}

TEST_F(Sequence, AFailingCleanupStopsTheRunBeforeAnyDownload) {
  endpoint.publish_both();
  fs::create_directories(home / ".vesmar/locked");
  write_file(home / ".vesmar/locked/file", "x");
  home.make_read_only(home / ".vesmar/locked");

  Installer::run();

  const std::string shown = shown_text();
  EXPECT_EQ(shown.rfind("filesystem error: cannot remove all", 0), 0u) << shown;
  EXPECT_NE(shown.find((home / ".vesmar/locked").string()), std::string::npos) << shown;
  EXPECT_EQ(report.lines().back(), error_line(shown));
  EXPECT_TRUE(report.ended_in_error());
  EXPECT_TRUE(endpoint.requested_files().empty());
  EXPECT_EQ(report.lines().size(), 2u);
}

TEST_F(Sequence, AnUnusableHomeStopsTheRunBeforeAnythingIsTouched) {
  endpoint.publish_both();
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    if (value == nullptr) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", value, 1);
    }
    Installer::run();
  }
  // No status line comes first: the run stops before its first stage.
  EXPECT_EQ(report.lines(),
            std::vector<std::string>(3, error_line("HOME ortam değişkeni geçerli değil")));
  EXPECT_TRUE(endpoint.requested_files().empty());
  EXPECT_TRUE(home.systemctl_calls().empty());
}

TEST_F(Sequence, AnotherRunHoldingTheLockLeavesEverythingUntouched) {
  endpoint.publish_both();
  fs::create_directories(home / ".vesmar");
  write_file(home / ".vesmar/Vesmar", "earlier");
  {
    const InstallLock other_run(home.path());
    Installer::run();
    EXPECT_EQ(report.lines(),
              std::vector<std::string>{error_line("Başka bir kurulum zaten sürüyor")});
    EXPECT_TRUE(report.ended_in_error());
    EXPECT_TRUE(endpoint.requested_files().empty());
    EXPECT_TRUE(home.systemctl_calls().empty());
    EXPECT_EQ(read_file(home / ".vesmar/Vesmar"), "earlier");
  }
  Installer::run();
  EXPECT_EQ(report.last_line(), success_line);
}

TEST_F(Sequence, TheLockIsHeldForTheWholeRunAndReleasedAfterIt) {
  endpoint.publish_both();
  // The stand-in for systemctl tries the lock while the run is inside a stage.
  home.systemctl_probes_lock(true);
  Installer::run();
  ASSERT_EQ(report.last_line(), success_line);
  for (const std::string& call : home.systemctl_calls()) {
    EXPECT_NE(call.find("lock held"), std::string::npos) << call;
  }
  EXPECT_NO_THROW(InstallLock after(home.path()));
}

TEST_F(Sequence, ARetryAfterAFailureEndsGreenFromACleanHome) {
  endpoint.publish_both();
  endpoint.behave(updater_program, R"({"mode": "not_found"})");
  Installer::run();
  ASSERT_EQ(shown_text(), "Updater hash uyuşmuyor");
  ASSERT_TRUE(fs::exists(home / ".vesmar-updater/updater.tmp"));

  endpoint.behave(updater_program, R"({"mode": "normal"})");
  Installer::run();
  EXPECT_EQ(report.last_line(), success_line);
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater/updater.tmp"));
}

TEST_F(Sequence, RunningTwiceLeavesTheSameFilesWithTheSameBytes) {
  endpoint.publish_both();
  Installer::run();
  ASSERT_EQ(report.last_line(), success_line);
  const auto first = snapshot(home.path());

  Installer::run();
  ASSERT_EQ(report.last_line(), success_line);
  EXPECT_EQ(snapshot(home.path()), first);
  EXPECT_EQ(first.count(".vesmar/uninstall_vesmar.sh"), 1u);
  EXPECT_EQ(first.at(".config/systemd/user/default.target.wants/vesmar.service"),
            "link ../vesmar.service");
}
