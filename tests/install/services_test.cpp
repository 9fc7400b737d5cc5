#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/installer.h"
#include "install_fixture.h"

namespace fs = std::filesystem;

namespace {

// Spelled out here and not taken from the installer, so a change to the installed text has to be
// repeated. systemd replaces %h with the user's home, which keeps absolute paths out of the unit.
constexpr char application_unit_bytes[] =
    "[Unit]\n"
    "Description=vesmar.service\n"
    "\n"
    "[Service]\n"
    "ExecStartPre=/bin/sleep 4\n"
    "ExecStart=%h/.vesmar/Vesmar --kiosk\n"
    "Restart=always\n"
    "Environment=DISPLAY=:0\n"
    "\n"
    "[Install]\n"
    "WantedBy=default.target\n";

// Restart=always with RestartSec=3600 makes systemd wait an hour after the program exits before it
// starts it again.
constexpr char updater_unit_bytes[] =
    "[Unit]\n"
    "Description=vesmar-updater.service\n"
    "\n"
    "[Service]\n"
    "ExecStart=%h/.vesmar-updater/vesmar_updater\n"
    "Restart=always\n"
    "RestartSec=3600\n"
    "\n"
    "[Install]\n"
    "WantedBy=default.target\n";

}  // namespace

class Services : public InstallTest {};

TEST_F(Services, WritesBothUnitsAndDrivesTheManagerInOrder) {
  Installer::create_services();
  EXPECT_EQ(shown_text(), "systemd servisleri oluşturuluyor...");
  EXPECT_EQ(read_file(units() / "vesmar.service"), application_unit_bytes);
  EXPECT_EQ(read_file(units() / "vesmar-updater.service"), updater_unit_bytes);
  EXPECT_EQ(home.systemctl_calls(), (std::vector<std::string>{
                                        "--user daemon-reload",
                                        "--user enable vesmar.service",
                                        "--user enable vesmar-updater.service",
                                        "--user start vesmar.service",
                                        "--user start vesmar-updater.service",
                                    }));
}

TEST_F(Services, MakesRelativeLinksWhenTheManagerMadeNone) {
  Installer::create_services();
  // A relative target is resolved from the folder that holds the link, so ".." leads from
  // default.target.wants back to the units folder.
  EXPECT_EQ(fs::read_symlink(wants() / "vesmar.service"), "../vesmar.service");
  EXPECT_EQ(fs::read_symlink(wants() / "vesmar-updater.service"), "../vesmar-updater.service");
  // Reading through the link proves that the target resolves.
  EXPECT_EQ(read_file(wants() / "vesmar.service"), application_unit_bytes);
}

TEST_F(Services, LeavesTheLinksThatEnableMade) {
  home.systemctl_makes_links(true);
  Installer::create_services();
  EXPECT_EQ(fs::read_symlink(wants() / "vesmar.service"), units() / "vesmar.service");
  EXPECT_EQ(fs::read_symlink(wants() / "vesmar-updater.service"),
            units() / "vesmar-updater.service");
}

TEST_F(Services, AFailingManagerDoesNotFailTheStage) {
  ::setenv("FAKE_SYSTEMCTL_EXIT", "1", 1);
  EXPECT_NO_THROW(Installer::create_services());
  ::unsetenv("FAKE_SYSTEMCTL_EXIT");
  // One reload, two enables and two starts: a failing call does not cut off those after it.
  EXPECT_EQ(home.systemctl_calls().size(), 5u);
  EXPECT_TRUE(fs::is_symlink(wants() / "vesmar.service"));
}

TEST_F(Services, ADanglingLinkAtTheLinkPathIsLeftAsItIs) {
  fs::create_directories(wants());
  fs::create_symlink("../gone.service", wants() / "vesmar.service");
  Installer::create_services();
  // A check that followed the link would find nothing and try to create a second link at the same
  // path. The stage has to look at the link itself.
  EXPECT_EQ(fs::read_symlink(wants() / "vesmar.service"), "../gone.service");
}

TEST_F(Services, RunningTwiceLeavesTheSameFiles) {
  Installer::create_services();
  Installer::create_services();
  EXPECT_EQ(read_file(units() / "vesmar.service"), application_unit_bytes);
  EXPECT_EQ(read_file(units() / "vesmar-updater.service"), updater_unit_bytes);
  // The second run meets the links of the first and must neither fail on them nor change them.
  EXPECT_EQ(fs::read_symlink(wants() / "vesmar.service"), "../vesmar.service");
}

TEST_F(Services, AUnitThatCannotBeWrittenIsAnError) {
  fs::create_directories(units());
  home.make_read_only(units());
  try {
    Installer::create_services();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Servis dosyası yazılamadı: vesmar.service: Read-only file system");
  }
  EXPECT_TRUE(home.systemctl_calls().empty());
}
