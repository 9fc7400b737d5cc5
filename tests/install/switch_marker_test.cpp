/*
 * Takes the switch marker through its life on disk: written, read back, overwritten, cleared, and
 * read from damaged text. The tests work on a ScratchFolder home, and the marker passes from
 * write_switch_marker to read_switch_marker through its file alone. The last test leaves that file
 * out: it builds markers in memory and asks switch_awaits_proof to weigh them against the program
 * files lying in the home.
 */
#include "install/switch_marker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Two different letters, so that an application digest read back as the updater's would not
// compare equal.
const BuildDigests some_build{std::string(64, 'a'), std::string(64, 'b')};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(SwitchMarker, StandsAsWrittenUntilCleared) {
  const ScratchFolder home;
  EXPECT_FALSE(read_switch_marker(home.path()));
  for (const SwitchMarker::Target target :
       {SwitchMarker::Target::new_build, SwitchMarker::Target::kept_build}) {
    for (const SwitchMarker::Phase phase :
         {SwitchMarker::Phase::switching, SwitchMarker::Phase::proving}) {
      // From the second round on a marker is already there, so this also needs a write to replace
      // the earlier one.
      write_switch_marker(home.path(), {target, phase, some_build});
      const std::optional<SwitchMarker> read = read_switch_marker(home.path());
      ASSERT_TRUE(read);
      EXPECT_EQ(read->target, target);
      EXPECT_EQ(read->phase, phase);
      EXPECT_EQ(read->digests, some_build);
    }
  }
  clear_switch_marker(home.path());
  EXPECT_FALSE(read_switch_marker(home.path()));
  // This name is the marker's own with a dot before and .new after; neither the four writes nor
  // the clearing may leave anything under it.
  EXPECT_FALSE(fs::exists(home / "..vesmar-switch.new"));
}

// Whatever it holds, a marker that is there stands; one that cannot be read
// names no build, so that the build in place is never taken for its target.
class UnreadableMarkers : public testing::TestWithParam<std::string> {};

TEST_P(UnreadableMarkers, StandForAnUnfinishedSwitchToNoBuild) {
  const ScratchFolder home;
  write_text(home / ".vesmar-switch", GetParam());
  const std::optional<SwitchMarker> read = read_switch_marker(home.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->phase, SwitchMarker::Phase::switching);
  EXPECT_EQ(read->digests, BuildDigests{});
}

// In order: an empty file, a missing updater line, an unknown target word, a digest in capitals,
// and a line too many. The last four say proving, so a reader that kept the fields it understood
// would fail the check for switching.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableMarkers,
    testing::Values("", "target new\nphase proving\napplication " + std::string(64, 'a') + "\n",
                    "target sideways\nphase proving\napplication " + std::string(64, 'a') +
                        "\nupdater " + std::string(64, 'b') + "\n",
                    "target new\nphase proving\napplication " + std::string(64, 'A') +
                        "\nupdater " + std::string(64, 'b') + "\n",
                    "target new\nphase proving\napplication " + std::string(64, 'a') +
                        "\nupdater " + std::string(64, 'b') + "\nextra word\n"));

TEST(SwitchMarker, AwaitsProofOnlyWithItsProgramsInPlaceAndRestarted) {
  const ScratchFolder home;
  fs::create_directories(home / ".vesmar");
  fs::create_directories(home / ".vesmar-updater");
  write_text(home / ".vesmar/Vesmar", "new application");
  write_text(home / ".vesmar-updater/vesmar_updater", "new updater");
  // Taken from the files just written, so a marker with these digests matches the home until the
  // updater is rewritten below.
  const BuildDigests in_place = installed_digests(home.path());
  EXPECT_TRUE(switch_awaits_proof(
      home.path(), {SwitchMarker::Target::new_build, SwitchMarker::Phase::proving, in_place}));
  EXPECT_FALSE(switch_awaits_proof(
      home.path(), {SwitchMarker::Target::new_build, SwitchMarker::Phase::switching, in_place}));
  // The application still matches here; one differing program is enough to end the wait for proof.
  write_text(home / ".vesmar-updater/vesmar_updater", "old updater");
  EXPECT_FALSE(switch_awaits_proof(
      home.path(), {SwitchMarker::Target::new_build, SwitchMarker::Phase::proving, in_place}));
  // A program that is not there gives an empty digest, not an exception.
  fs::remove(home / ".vesmar-updater/vesmar_updater");
  EXPECT_EQ(installed_digests(home.path()).updater, "");
}
