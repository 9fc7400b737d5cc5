/*
 * Checks BundleDraft, a temporary folder beside the destination. The constructor makes it, the
 * caller fills folder(), publish() moves it into the destination's place, and the destructor
 * removes it if it was not published. Construction also clears away abandoned drafts of the same
 * destination. Several tests keep the draft in an inner block so that its destructor has run
 * before they look at the disk.
 */
#include "setup/bundle_draft.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the text can be read back at once.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(BundleDraft, LiesBesideTheDestinationUnderANameThatSaysItIsADraft) {
  const ScratchFolder scratch;
  const BundleDraft draft(scratch / "bundle");
  EXPECT_EQ(draft.folder().parent_path(), scratch.path());
  // rfind from position 0 can match only at the very start, so 0 means that the name begins with
  // this prefix.
  EXPECT_EQ(draft.folder().filename().string().rfind(".bundle.draft-", 0), 0U);
  EXPECT_TRUE(fs::is_directory(draft.folder()));
  EXPECT_FALSE(fs::exists(scratch / "bundle"));
}

TEST(BundleDraft, IsGoneUnlessPublished) {
  const ScratchFolder scratch;
  fs::path folder;
  {
    const BundleDraft draft(scratch / "bundle");
    // Copied out because the draft no longer exists when the path is checked below.
    folder = draft.folder();
    write(folder / "Vesmar.lin", "half");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(BundleDraft, TakesTheDestinationsPlaceWhenThereIsNone) {
  const ScratchFolder scratch;
  {
    BundleDraft draft(scratch / "bundle");
    write(draft.folder() / "bundle.json", "new");
    draft.publish();
  }
  EXPECT_EQ(read(scratch / "bundle" / "bundle.json"), "new");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
}

TEST(BundleDraft, ReplacesAnExistingBundleWhole) {
  const ScratchFolder scratch;
  fs::create_directory(scratch / "bundle");
  write(scratch / "bundle" / "bundle.json", "old");
  // With no counterpart in the draft, this file would survive a merge; its absence later shows the
  // folder was replaced.
  write(scratch / "bundle" / "only-in-the-old-one", "old");
  {
    BundleDraft draft(scratch / "bundle");
    write(draft.folder() / "bundle.json", "new");
    draft.publish();
  }
  EXPECT_EQ(names_in(scratch / "bundle"), std::set<std::string>{"bundle.json"});
  EXPECT_EQ(read(scratch / "bundle" / "bundle.json"), "new");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"bundle"});
}

TEST(BundleDraft, RemovesAbandonedDraftsOfItsDestinationOnly) {
  const ScratchFolder scratch;
  // As a killed fetch leaves them: nobody holds their lock.
  fs::create_directory(scratch / ".bundle.draft-abc123");
  write(scratch / ".bundle.draft-abc123" / "Vesmar.lin", "half");
  // Two near misses that must stay: a draft of another destination, and a name without the leading
  // dot.
  fs::create_directory(scratch / ".other.draft-abc123");
  fs::create_directory(scratch / "bundle.draft-abc123");
  const BundleDraft draft(scratch / "bundle");
  EXPECT_EQ(names_in(scratch.path()),
            (std::set<std::string>{".other.draft-abc123", "bundle.draft-abc123",
                                   draft.folder().filename().string()}));
}

TEST(BundleDraft, LeavesADraftThatIsStillBeingWritten) {
  const ScratchFolder scratch;
  const BundleDraft first(scratch / "bundle");
  write(first.folder() / "Vesmar.lin", "arriving");
  // Building the second draft clears abandoned ones, but the first is still alive and so counts as
  // in use.
  const BundleDraft second(scratch / "bundle");
  EXPECT_EQ(read(first.folder() / "Vesmar.lin"), "arriving");
  EXPECT_NE(first.folder(), second.folder());
}

TEST(BundleDraft, MakesTheFoldersAboveTheDestination) {
  const ScratchFolder scratch;
  // Neither a nor b exists yet, and the draft needs them as soon as it is built, since it lies in
  // b itself.
  BundleDraft draft(scratch / "a" / "b" / "bundle");
  draft.publish();
  EXPECT_TRUE(fs::is_directory(scratch / "a" / "b" / "bundle"));
}

}  // namespace
