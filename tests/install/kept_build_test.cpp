#include "install/kept_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "install/build_files.h"
#include "scratch_folder.h"
#include "transfer/hasher.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A whole build in place, each file's text naming the build and the file.
void install_build(const fs::path& home, const std::string& build) {
  for (const BuildFile& file : build_files) {
    write_file(home / file.installed, build + " " + file.kept_name);
  }
}

std::string digest_of(const std::string& build, const BuildFile& file, const fs::path& scratch) {
  const fs::path sample = scratch / "sample";
  write_file(sample, build + " " + file.kept_name);
  return Hasher::sha256_file(sample);
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

}  // namespace

TEST(KeptBuild, AFirstInstallationHasNone) {
  const ScratchFolder home;
  EXPECT_FALSE(kept_build_digests(home.path()));
  EXPECT_THROW(stage_kept_build(home.path()), std::runtime_error);
  EXPECT_FALSE(fs::exists(home / ".vesmar-staging"));
}

TEST(KeptBuild, IsTheBuildInPlaceLinkedNotCopiedWithItsDigests) {
  const ScratchFolder home;
  const ScratchFolder scratch;
  install_build(home.path(), "build 1");
  ASSERT_TRUE(keep_installed_build(home.path()));
  for (const BuildFile& file : build_files) {
    EXPECT_EQ(inode_of(home / ".vesmar-previous" / file.kept_name), inode_of(home / file.installed))
        << file.kept_name;
  }
  const std::string record = read_file(home / ".vesmar-previous/SHA256SUMS");
  for (const BuildFile& file : build_files) {
    EXPECT_NE(
        record.find(digest_of("build 1", file, scratch.path()) + "  " + file.kept_name + "\n"),
        std::string::npos)
        << record;
  }
  EXPECT_EQ(kept_build_digests(home.path()),
            (BuildDigests{digest_of("build 1", build_files[0], scratch.path()),
                          digest_of("build 1", build_files[1], scratch.path())}));
  EXPECT_FALSE(fs::exists(home / ".vesmar-previous.new"));
}

TEST(KeptBuild, OneIsKeptTheNextReplacingIt) {
  const ScratchFolder home;
  install_build(home.path(), "build 1");
  ASSERT_TRUE(keep_installed_build(home.path()));
  // The update's rename over the program leaves the kept link as it was.
  write_file(home / ".vesmar/Vesmar.new", "build 2 Vesmar");
  fs::rename(home / ".vesmar/Vesmar.new", home / ".vesmar/Vesmar");
  EXPECT_EQ(read_file(home / ".vesmar-previous/Vesmar"), "build 1 Vesmar");
  ASSERT_TRUE(keep_installed_build(home.path()));
  EXPECT_EQ(read_file(home / ".vesmar-previous/Vesmar"), "build 2 Vesmar");
  std::size_t entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(home.path())) {
    entries += entry.path().filename().string().rfind(".vesmar-previous", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(KeptBuild, ABuildThatIsNotWholeIsNotKeptAndTheKeptOneStays) {
  const ScratchFolder home;
  install_build(home.path(), "build 1");
  ASSERT_TRUE(keep_installed_build(home.path()));
  const std::optional<BuildDigests> kept = kept_build_digests(home.path());
  install_build(home.path(), "build 2");
  fs::remove(home / ".vesmar/uninstall_vesmar.sh");
  EXPECT_FALSE(keep_installed_build(home.path()));
  EXPECT_EQ(kept_build_digests(home.path()), kept);
}

TEST(KeptBuild, IsStagedOnlyWhenEveryFileIsAsRecorded) {
  const ScratchFolder home;
  install_build(home.path(), "build 1");
  ASSERT_TRUE(keep_installed_build(home.path()));
  EXPECT_EQ(stage_kept_build(home.path()), kept_build_digests(home.path()));
  for (const BuildFile& file : build_files) {
    EXPECT_EQ(read_file(staged_kept_file(home.path(), file)),
              std::string("build 1 ") + file.kept_name);
  }

  // Replaced under its name, not changed in place: the running program is
  // the same inode, and must stay as it is.
  const fs::path kept_unit = home / ".vesmar-previous/vesmar.service";
  fs::remove(kept_unit);
  write_file(kept_unit, "build 0 vesmar.service");
  try {
    stage_kept_build(home.path());
    FAIL() << "staged";
  } catch (const std::runtime_error& refused) {
    EXPECT_NE(std::string(refused.what()).find(kept_unit.string()), std::string::npos)
        << refused.what();
  }
  EXPECT_FALSE(fs::exists(home / ".vesmar-staging"));
  fs::remove(kept_unit);
  EXPECT_THROW(stage_kept_build(home.path()), std::runtime_error);
  EXPECT_FALSE(fs::exists(home / ".vesmar-staging"));
}

// Each kept file in turn, removed or replaced under its name by other bytes:
// the record alone still reads whole, the files do not.
TEST(KeptBuild, IsIntactOnlyWhileEveryFileIsAsRecorded) {
  const ScratchFolder home;
  EXPECT_FALSE(kept_build_intact(home.path()));
  install_build(home.path(), "build 1");
  for (const BuildFile& file : build_files) {
    for (const bool removed : {true, false}) {
      ASSERT_TRUE(keep_installed_build(home.path()));
      EXPECT_TRUE(kept_build_intact(home.path())) << file.kept_name;
      const fs::path kept = home / ".vesmar-previous" / file.kept_name;
      fs::remove(kept);
      if (!removed) {
        write_file(kept, "build 0 " + file.kept_name);
      }
      EXPECT_FALSE(kept_build_intact(home.path()))
          << file.kept_name << (removed ? " removed" : " changed");
      EXPECT_TRUE(kept_build_digests(home.path())) << file.kept_name;
    }
  }
}

// A record is the five names with a digest each, or no kept build.
class KeptRecords : public testing::TestWithParam<std::string> {};

TEST_P(KeptRecords, ThatAreNotWholeKeepNothing) {
  const ScratchFolder home;
  install_build(home.path(), "build 1");
  ASSERT_TRUE(keep_installed_build(home.path()));
  write_file(home / ".vesmar-previous/SHA256SUMS", GetParam());
  EXPECT_FALSE(kept_build_digests(home.path()));
}

namespace {

std::string record_of(std::initializer_list<const char*> names, const std::string& digest) {
  std::string record;
  for (const char* name : names) {
    record += digest + "  " + name + "\n";
  }
  return record;
}

const std::string digest(64, 'a');

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptRecords,
    testing::Values(
        "",
        record_of({"Vesmar", "vesmar_updater", "vesmar.service", "vesmar-updater.service"}, digest),
        record_of({"Vesmar", "vesmar_updater", "vesmar.service", "vesmar-updater.service",
                   "uninstall_vesmar.sh"},
                  std::string(64, 'A')),
        record_of({"Vesmar", "vesmar_updater", "vesmar.service", "vesmar-updater.service",
                   "uninstall_vesmar.sh"},
                  std::string(63, 'a')),
        record_of({"Vesmar", "vesmar_updater", "vesmar.service", "vesmar-updater.service",
                   "uninstall_vesmar.sh", "../../.bashrc"},
                  digest)));
