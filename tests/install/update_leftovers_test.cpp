#include "install/update_leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// What the uninstall script leaves of an installation updated while a switch
// stood: the unit files, the kept build, its draft and the marker.
void lay_out_what_the_script_leaves(const fs::path& home) {
  write_file(home / ".config/systemd/user/vesmar.service", "[Unit]\n");
  for (const char* folder : {".vesmar-previous", ".vesmar-previous.new"}) {
    write_file(home / folder / "Vesmar", "build 1");
    write_file(home / folder / "SHA256SUMS", "");
  }
  write_file(home / ".vesmar-switch", "switch");
}

bool any_left(const fs::path& home) {
  for (const char* name : {".vesmar-previous", ".vesmar-previous.new", ".vesmar-switch"}) {
    if (fs::exists(fs::symlink_status(home / name))) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(UpdateLeftovers, WithNoBuildInstalledGoAndNothingElseDoes) {
  const ScratchFolder home;
  lay_out_what_the_script_leaves(home.path());
  write_file(home / ".vesmar-previous-of-my-own", "mine");
  EXPECT_FALSE(build_installed(home.path()));
  remove_update_leftovers_without_build(home.path());
  EXPECT_FALSE(any_left(home.path()));
  EXPECT_TRUE(fs::is_regular_file(home / ".config/systemd/user/vesmar.service"));
  EXPECT_TRUE(fs::is_regular_file(home / ".vesmar-previous-of-my-own"));
}

// Either program alone is something installed, as an uninstall that failed
// part-way leaves it: what updates kept stays for the one that finishes.
class OneProgram : public testing::TestWithParam<std::string> {};

TEST_P(OneProgram, KeepsWhatUpdatesKept) {
  const ScratchFolder home;
  lay_out_what_the_script_leaves(home.path());
  write_file(home / GetParam(), "build 2");
  EXPECT_TRUE(build_installed(home.path()));
  remove_update_leftovers_without_build(home.path());
  for (const fs::path& leftover : update_leftovers(home.path())) {
    EXPECT_TRUE(fs::exists(leftover)) << leftover;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OneProgram,
                         testing::Values(".vesmar/Vesmar", ".vesmar-updater/vesmar_updater"));

TEST(UpdateLeftovers, AreTheKeptBuildItsDraftAndTheMarker) {
  const fs::path home = "/home/kiosk";
  EXPECT_EQ(update_leftovers(home),
            (std::vector<fs::path>{home / ".vesmar-previous", home / ".vesmar-previous.new",
                                   home / ".vesmar-switch"}));
}
