/*
 * Checks the uninstall script from its bytes to its effect. The first two tests call
 * Installer::create_uninstaller directly, with and without the folder it writes to. The last one
 * installs from the test endpoint, runs the script with bash, and then looks at what is left in
 * the home and at the recorded systemctl calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/installer.h"
#include "install_fixture.h"

namespace fs = std::filesystem;

namespace {

// Compared byte for byte, so a change to the script must be made here too. Nothing in it stops at
// a failed command: the removals run even if systemctl fails, and the exit status is that of the
// last rm.
constexpr char script_bytes[] =
    "#!/bin/bash\n"
    "systemctl --user stop vesmar.service vesmar-updater.service\n"
    "systemctl --user disable vesmar.service vesmar-updater.service\n"
    "rm -f ~/.config/systemd/user/default.target.wants/vesmar*.service\n"
    "rm -rf ~/.vesmar ~/.vesmar-updater\n";

}  // namespace

class Uninstaller : public InstallTest {};

TEST_F(Uninstaller, LeavesTheExactScriptExecutableByEveryone) {
  // create_uninstaller does not make this folder itself; the next test relies on that.
  fs::create_directories(home / ".vesmar");
  Installer::create_uninstaller();
  EXPECT_EQ(shown_text(), "Uninstaller oluşturuluyor...");
  EXPECT_EQ(read_file(home / ".vesmar/uninstall_vesmar.sh"), script_bytes);
  EXPECT_EQ(mode_of(home / ".vesmar/uninstall_vesmar.sh"), 0755u);

  write_file(home / ".vesmar/uninstall_vesmar.sh", "old");
  Installer::create_uninstaller();
  EXPECT_EQ(read_file(home / ".vesmar/uninstall_vesmar.sh"), script_bytes);
}

TEST_F(Uninstaller, AScriptThatCannotBeCreatedIsAnError) {
  try {
    // With no .vesmar folder in the home the file cannot be opened, and the system's reason ends
    // the message.
    Installer::create_uninstaller();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Uninstaller oluşturulamadı: No such file or directory");
  }
}

TEST_F(Uninstaller, TheScriptRemovesLinksAndFoldersAndKeepsTheUnitFiles) {
  endpoint.publish_both();
  Installer::run();
  ASSERT_EQ(report.last_line(), success_line);
  const fs::path units = home / ".config/systemd/user";
  // Lies among the links but does not match vesmar*.service, so the script has to spare it.
  write_file(units / "default.target.wants/other.service", "not ours");

  // The quotes keep a path with spaces in one piece. The script itself finds the home through ~,
  // which bash takes from HOME, so HOME must point at the test home when this runs.
  const std::string command = "bash '" + (home / ".vesmar/uninstall_vesmar.sh").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  EXPECT_FALSE(fs::exists(home / ".vesmar"));
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater"));
  // symlink_status looks at the link itself; a plain exists follows it and would report a dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(units / "default.target.wants/vesmar.service")));
  EXPECT_FALSE(
      fs::exists(fs::symlink_status(units / "default.target.wants/vesmar-updater.service")));
  EXPECT_TRUE(fs::exists(units / "default.target.wants/other.service"));
  EXPECT_TRUE(fs::exists(units / "vesmar.service"));
  EXPECT_TRUE(fs::exists(units / "vesmar-updater.service"));
  const auto calls = home.systemctl_calls();
  // Guards the index below. The last two calls are the ones compared, since the installation may
  // have made others before them.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "--user stop vesmar.service vesmar-updater.service");
  EXPECT_EQ(calls.back(), "--user disable vesmar.service vesmar-updater.service");
}
