#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "install/installer.h"
#include "install_fixture.h"

class Durability : public InstallTest {};

// tests/install/check_flush_order traces this test with strace and checks the
// order of writes, flushes and renames up to the marker below, where the run
// has returned and its success line is queued.
TEST_F(Durability, ARunWritesEverythingOutBeforeItReturns) {
  endpoint.publish_both();
  Installer::run();
  ::access("vesmar-run-returned-marker", F_OK);
  EXPECT_EQ(report.last_line(), success_line);
}

class CreatedModes : public InstallTest, public testing::WithParamInterface<mode_t> {};

TEST_P(CreatedModes, DoNotDependOnTheUmask) {
  endpoint.publish_both();
  const mode_t saved = ::umask(GetParam());
  Installer::run();
  ::umask(saved);
  ASSERT_EQ(report.last_line(), success_line);

  const std::map<std::string, unsigned> expected = {
      {".vesmar", 0755},
      {".vesmar/Vesmar", 0755},
      {".vesmar/uninstall_vesmar.sh", 0755},
      {".vesmar-updater", 0755},
      {".vesmar-updater/vesmar_updater", 0755},
      {".config", 0755},
      {".config/systemd", 0755},
      {".config/systemd/user", 0755},
      {".config/systemd/user/default.target.wants", 0755},
      {".config/systemd/user/vesmar.service", 0644},
      {".config/systemd/user/vesmar-updater.service", 0644},
  };
  for (const auto& [relative, mode] : expected) {
    EXPECT_EQ(mode_of(home / relative), mode)
        << relative << " under umask 0" << std::oct << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreatedModes, testing::Values(0000, 0002, 0077));
