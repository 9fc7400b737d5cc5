/*
 * Checks how a fetched bundle gets its place on disk. A BundlePlace judges the destination when it
 * is constructed, and take later puts a finished draft there after judging it again. What is not
 * purely a bundle, or has changed in between, is refused with PlaceRefused and left as it is, with
 * the draft kept. Two tables of functions set up these situations in a scratch folder. A last test
 * covers remove_bundle_files, which empties a folder given as an open descriptor.
 */
#include "setup/bundle/place.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "sample_bundle.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Spelled out here rather than asked of bundle_file_names, so that a name added or dropped there
// shows up as a failure.
const std::set<std::string> bundle_names{"Vesmar.lin",  "linux.json",   "linux.json.sig",
                                         "updater.lin", "updater.json", "updater.json.sig",
                                         "bundle.json"};

struct Found {
  const char* name;
  // Makes what is at scratch / "bundle" when the fetch begins.
  void (*make)(const fs::path&);
  // Whether the constructor must succeed. In both cases the names in a folder found there have to
  // stay the same.
  bool accepted;
};

class WhatIsFound : public testing::TestWithParam<Found> {};

TEST_P(WhatIsFound, IsAcceptedOnlyWhenNothingButABundleWouldBeReplaced) {
  const ScratchFolder scratch;
  const fs::path destination = scratch / "bundle";
  GetParam().make(destination);
  // is_directory follows links, so a link to a folder is compared by what its target holds. For a
  // plain file, a dangling link or nothing at all the set stays empty and the comparison at the
  // end is skipped.
  const auto before =
      fs::is_directory(destination) ? names_in(destination) : std::set<std::string>{};
  if (GetParam().accepted) {
    // The braces matter: with parentheses this statement would declare a new variable called
    // destination and judge nothing.
    EXPECT_NO_THROW(BundlePlace{destination});
  } else {
    EXPECT_THROW(BundlePlace{destination}, PlaceRefused);
  }
  if (fs::is_directory(destination)) {
    EXPECT_EQ(names_in(destination), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhatIsFound,
    testing::Values(
        Found{"nothing", [](const fs::path&) {}, true},
        Found{"empty_folder", [](const fs::path& d) { fs::create_directory(d); }, true},
        Found{"bundle", [](const fs::path& d) { write_sample_bundle(d, "program"); }, true},
        Found{"bundle_without_its_updater",
              [](const fs::path& d) {
                // A part may be missing; what counts is that nothing foreign is there and
                // bundle.json is.
                write_sample_bundle(d, "program");
                fs::remove(d / "updater.lin");
              },
              true},
        Found{"bundle_with_notes",
              [](const fs::path& d) {
                write_sample_bundle(d, "program");
                write_text(d / "NOTES.txt", "mine");
              },
              false},
        Found{"bundle_with_an_older_one_inside",
              [](const fs::path& d) {
                // The inner folder holds nothing but a bundle, yet to the outer one it is a
                // foreign entry.
                write_sample_bundle(d, "program");
                write_sample_bundle(d / "older", "program");
              },
              false},
        Found{"folder_under_a_fixed_name",
              [](const fs::path& d) {
                write_sample_bundle(d, "program");
                fs::remove(d / "updater.lin");
                // The name is a fixed one but the entry is a folder, so comparing names alone
                // would wrongly accept it.
                fs::create_directory(d / "updater.lin");
              },
              false},
        Found{"programs_without_bundle_json",
              [](const fs::path& d) {
                write_sample_bundle(d, "program");
                // The fixed names that remain are not enough: without bundle.json the folder does
                // not count as a bundle.
                fs::remove(d / "bundle.json");
              },
              false},
        Found{"file", [](const fs::path& d) { write_text(d, "mine"); }, false},
        Found{"link_to_nothing",
              [](const fs::path& d) { fs::create_symlink(d.parent_path() / "gone", d); }, false},
        Found{"link_to_a_folder_with_notes",
              [](const fs::path& d) {
                // The link's target is relative and so is looked up beside the link. The link is
                // judged by the folder it leads to, whose notes would be lost.
                fs::create_directory(d.parent_path() / "notes");
                write_text(d.parent_path() / "notes" / "NOTES.txt", "mine");
                fs::create_symlink("notes", d);
              },
              false}),
    [](const testing::TestParamInfo<Found>& info) { return info.param.name; });

// A draft beside the destination, as BundleDraft leaves it before publishing.
fs::path draft_beside(const fs::path& destination) {
  // Shares its parent with the destination. Its programs contain "new", which tells them from the
  // "old" ones they replace.
  const fs::path draft = destination.parent_path() / ".bundle.draft-test";
  write_sample_bundle(draft, "new");
  return draft;
}

TEST(BundlePlace, PutsTheDraftWhereThereWasNothing) {
  const ScratchFolder scratch;
  BundlePlace place(scratch / "bundle");
  place.take(draft_beside(scratch / "bundle"));
  EXPECT_EQ(read_text(scratch / "bundle" / "Vesmar.lin"), "new");
  // The complete listing shows that the draft's own name is gone as well, so it was moved and not
  // copied.
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
}

TEST(BundlePlace, ReplacesTheBundleItFoundWhole) {
  const ScratchFolder scratch;
  write_sample_bundle(scratch / "bundle", "old");
  // An incomplete bundle may be replaced too, and afterwards all seven names must be there.
  fs::remove(scratch / "bundle" / "updater.json");
  BundlePlace place(scratch / "bundle");
  place.take(draft_beside(scratch / "bundle"));
  EXPECT_EQ(names_in(scratch / "bundle"), bundle_names);
  EXPECT_EQ(read_text(scratch / "bundle" / "Vesmar.lin"), "new");
  // The old bundle must not linger under some other name beside the new one.
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
}

TEST(BundlePlace, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  const ScratchFolder scratch;
  write_sample_bundle(scratch / "build-7", "old");
  fs::create_symlink("build-7", scratch / "current");
  BundlePlace place(scratch / "current");
  // Already the link's target before anything is taken, so the caller can learn where the bundle
  // will really go.
  EXPECT_EQ(place.folder(), scratch / "build-7");
  place.take(draft_beside(scratch / "build-7"));
  // The link still holds the same relative text, so it was neither replaced by a folder nor
  // rewritten.
  EXPECT_EQ(fs::read_symlink(scratch / "current"), "build-7");
  EXPECT_EQ(read_text(scratch / "build-7" / "Vesmar.lin"), "new");
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"build-7", "current"}));
}

struct Meanwhile {
  const char* name;
  // What happens at scratch / "bundle" while the bundle is fetched.
  void (*change)(const fs::path&);
  // Whether a bundle is there when BundlePlace first looks. If not, change has to make the folder
  // itself.
  bool found_at_start;
};

class ChangedMeanwhile : public testing::TestWithParam<Meanwhile> {};

TEST_P(ChangedMeanwhile, IsLeftAsItIsAndTheDraftKept) {
  const ScratchFolder scratch;
  const fs::path destination = scratch / "bundle";
  if (GetParam().found_at_start) {
    write_sample_bundle(destination, "old");
  }
  // The order is the point of the test: the place is judged first, then the destination changes,
  // and take must notice.
  BundlePlace place(destination);
  const fs::path draft = draft_beside(destination);
  GetParam().change(destination);
  // Listed after the change, because it is the changed state that the refusal must preserve.
  const auto before = names_in(destination);
  EXPECT_THROW(place.take(draft), PlaceRefused);
  EXPECT_EQ(names_in(destination), before);
  EXPECT_EQ(read_text(destination / "NOTES.txt"), "mine");
  // A refusal must not cost the fetched bundle: the draft stays complete, with its new contents.
  EXPECT_EQ(names_in(draft), bundle_names);
  EXPECT_EQ(read_text(draft / "Vesmar.lin"), "new");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedMeanwhile,
    testing::Values(Meanwhile{"folder_made_where_there_was_none",
                              [](const fs::path& d) {
                                fs::create_directory(d);
                                write_text(d / "NOTES.txt", "mine");
                              },
                              false},
                    Meanwhile{"notes_put_in_the_bundle_found",
                              [](const fs::path& d) { write_text(d / "NOTES.txt", "mine"); }, true},
                    Meanwhile{"bundle_found_replaced_by_another_folder",
                              [](const fs::path& d) {
                                // The folder first seen lives on as "moved", while a different one
                                // now stands under the same path.
                                fs::rename(d, d.parent_path() / "moved");
                                write_sample_bundle(d, "other");
                                write_text(d / "NOTES.txt", "mine");
                              },
                              true}),
    [](const testing::TestParamInfo<Meanwhile>& info) { return info.param.name; });

TEST(BundlePlace, RefusesWhenTheFolderFoundIsGone) {
  const ScratchFolder scratch;
  write_sample_bundle(scratch / "bundle", "old");
  BundlePlace place(scratch / "bundle");
  const fs::path draft = draft_beside(scratch / "bundle");
  // Not the same as a destination that was empty from the start: a folder that was found and then
  // vanished is a change, so take refuses instead of filling the gap.
  fs::remove_all(scratch / "bundle");
  EXPECT_THROW(place.take(draft), PlaceRefused);
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{draft.filename().string()});
}

TEST(RemoveBundleFiles, RemovesOnlyTheFixedNames) {
  const ScratchFolder scratch;
  write_sample_bundle(scratch / "bundle", "old");
  write_text(scratch / "bundle" / "NOTES.txt", "mine");
  {
    // O_DIRECTORY makes the open fail on anything but a folder. The inner block ends the
    // descriptor's life before the folder is looked at again.
    const Descriptor folder(::open((scratch / "bundle").c_str(), O_RDONLY | O_DIRECTORY));
    remove_bundle_files(folder.get(), scratch / "bundle");
  }
  // The foreign file stays, and with it the folder.
  EXPECT_EQ(names_in(scratch / "bundle"), std::set<std::string>{"NOTES.txt"});
  {
    const Descriptor folder(::open((scratch / "bundle").c_str(), O_RDONLY | O_DIRECTORY));
    fs::remove(scratch / "bundle" / "NOTES.txt");
    // The fixed names are already gone by now, so missing ones must not count as an error. With
    // the notes removed the folder is empty, and this call removes it too.
    remove_bundle_files(folder.get(), scratch / "bundle");
  }
  EXPECT_FALSE(fs::exists(scratch / "bundle"));
}

}  // namespace
