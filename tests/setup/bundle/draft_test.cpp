/*
 * Checks how a new bundle is built in a draft folder beside its destination and then published in
 * one step. A BundlePlace is made first and remembers the destination as it was; a BundleDraft
 * made from it owns the folder and removes it at the end of its life unless it was published.
 * Publishing is refused when the destination has changed since the place was made. Inner blocks
 * end the draft's life before the folders are inspected.
 */
#include "setup/bundle/draft.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "sample_bundle.h"
#include "scratch_folder.h"
#include "setup/bundle/place.h"

namespace fs = std::filesystem;

namespace {

TEST(BundleDraft, LiesBesideTheDestinationUnderANameThatSaysItIsADraft) {
  const ScratchFolder scratch;
  BundlePlace place(scratch / "bundle");
  const BundleDraft draft(place);
  // A folder can be renamed only within one filesystem, which is why the draft sits next to its
  // destination.
  EXPECT_EQ(draft.folder().parent_path(), scratch.path());
  // The name is a dot, the destination's name and ".draft-", then a part that differs between
  // drafts. Here "bundle" gives ".bundle.draft-".
  EXPECT_EQ(draft.folder().filename().string().rfind(".bundle.draft-", 0), 0U);
  EXPECT_TRUE(fs::is_directory(draft.folder()));
  EXPECT_FALSE(fs::exists(scratch / "bundle"));
}

TEST(BundleDraft, IsGoneUnlessPublished) {
  const ScratchFolder scratch;
  BundlePlace place(scratch / "bundle");
  fs::path folder;
  {
    const BundleDraft draft(place);
    // The path is kept outside the block because it is needed after the draft is gone.
    folder = draft.folder();
    write_text(folder / "Vesmar.lin", "half");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(BundleDraft, TakesTheDestinationsPlaceWhenThereIsNone) {
  const ScratchFolder scratch;
  BundlePlace place(scratch / "bundle");
  {
    BundleDraft draft(place);
    write_text(draft.folder() / "bundle.json", "new");
    draft.publish();
  }
  EXPECT_EQ(read_text(scratch / "bundle" / "bundle.json"), "new");
  // Nothing else may remain beside the bundle: no draft and no set-aside copy.
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
}

TEST(BundleDraft, ReplacesAnExistingBundleWhole) {
  const ScratchFolder scratch;
  // Written before the place is made, so the place knows of this bundle and lets it be replaced.
  // One that appears later is refused, as the next test shows.
  write_sample_bundle(scratch / "bundle", "old");
  BundlePlace place(scratch / "bundle");
  {
    BundleDraft draft(place);
    write_text(draft.folder() / "bundle.json", "new");
    draft.publish();
  }
  // The old bundle's other files are gone: the new folder takes its place and is not merged into
  // it.
  EXPECT_EQ(names_in(scratch / "bundle"), std::set<std::string>{"bundle.json"});
  EXPECT_EQ(read_text(scratch / "bundle" / "bundle.json"), "new");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
}

TEST(BundleDraft, IsRemovedWhenThePlaceRefusesIt) {
  const ScratchFolder scratch;
  BundlePlace place(scratch / "bundle");
  {
    BundleDraft draft(place);
    write_text(draft.folder() / "bundle.json", "new");
    // Appears after the place has looked, so the destination is no longer as remembered. Even an
    // empty folder is enough for a refusal.
    fs::create_directory(scratch / "bundle");
    EXPECT_THROW(draft.publish(), PlaceRefused);
  }
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
  // The folder that got in the way is left untouched, with nothing of the draft in it.
  EXPECT_TRUE(fs::is_empty(scratch / "bundle"));
}

// Two fetches at once, each with the place as it found it: the first to
// publish wins, the other is refused and leaves the winner's bundle whole.
class TwoAtOnce : public testing::TestWithParam<bool> {};

TEST_P(TwoAtOnce, TheSecondToPublishIsRefusedAndChangesNothing) {
  const ScratchFolder scratch;
  // True starts both fetches over an existing bundle, false over an empty spot.
  if (GetParam()) {
    write_sample_bundle(scratch / "bundle", "old");
  }
  // Both places are made before either draft is published, so both remember the same state. The
  // first publish then makes the second one's memory out of date.
  BundlePlace first_place(scratch / "bundle");
  BundlePlace second_place(scratch / "bundle");
  {
    BundleDraft first(first_place);
    BundleDraft second(second_place);
    write_sample_bundle(first.folder(), "first");
    write_sample_bundle(second.folder(), "second");
    first.publish();
    EXPECT_THROW(second.publish(), PlaceRefused);
  }
  // The winner's bytes are still there; the refused draft has changed nothing.
  EXPECT_EQ(read_text(scratch / "bundle" / "Vesmar.lin"), "first");
  EXPECT_EQ(names_in(scratch / "bundle"),
            std::set<std::string>(bundle_file_names().begin(), bundle_file_names().end()));
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoAtOnce, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           // Test names must be made of letters, digits and underscores, so the
                           // two values are spelled out.
                           return info.param ? "over_a_bundle" : "where_there_was_none";
                         });

TEST(BundleDraft, RemovesAbandonedDraftsOfItsDestinationOnly) {
  const ScratchFolder scratch;
  // As a killed fetch leaves them: nobody holds their lock.
  fs::create_directory(scratch / ".bundle.draft-abc123");
  write_text(scratch / ".bundle.draft-abc123" / "Vesmar.lin", "half");
  // These two names come close but do not match: one belongs to another destination and the next
  // lacks the leading dot.
  fs::create_directory(scratch / ".other.draft-abc123");
  fs::create_directory(scratch / "bundle.draft-abc123");
  // Whatever else is in one is not the draft's, and stays.
  fs::create_directory(scratch / ".bundle.draft-def456");
  write_text(scratch / ".bundle.draft-def456" / "Vesmar.lin", "half");
  write_text(scratch / ".bundle.draft-def456" / "NOTES.txt", "mine");
  BundlePlace place(scratch / "bundle");
  // Making a draft is what clears away the abandoned ones.
  const BundleDraft draft(place);
  // The first abandoned draft is gone with its file. The second has lost its bundle file but keeps
  // its folder, because the note in it stays.
  EXPECT_EQ(names_in(scratch.path()),
            (std::set<std::string>{".other.draft-abc123", "bundle.draft-abc123",
                                   ".bundle.draft-def456", draft.folder().filename().string()}));
  EXPECT_EQ(names_in(scratch / ".bundle.draft-def456"), std::set<std::string>{"NOTES.txt"});
}

TEST(BundleDraft, LeavesADraftThatIsStillBeingWritten) {
  const ScratchFolder scratch;
  BundlePlace place(scratch / "bundle");
  const BundleDraft first(place);
  write_text(first.folder() / "Vesmar.lin", "arriving");
  // Runs the same clearing while the first draft is alive and holds its lock, so its folder and
  // file must survive.
  const BundleDraft second(place);
  EXPECT_EQ(read_text(first.folder() / "Vesmar.lin"), "arriving");
  EXPECT_NE(first.folder(), second.folder());
}

TEST(BundleDraft, MakesTheFoldersAboveTheDestination) {
  const ScratchFolder scratch;
  // Neither "a" nor "b" exists yet.
  BundlePlace place(scratch / "a" / "b" / "bundle");
  BundleDraft draft(place);
  // The draft is empty, so publishing does not depend on what the folder holds.
  draft.publish();
  EXPECT_TRUE(fs::is_directory(scratch / "a" / "b" / "bundle"));
}

}  // namespace
