#pragma once

#include <filesystem>

// A bundle being written: a sibling folder of its destination whose name says
// it is a draft (".NAME.draft-XXXXXX"), locked by its writer for as long as the
// writer lives. Nothing reads a draft as a bundle, and the next writer removes
// the drafts whose writers are gone (killed, or the power cut), never one that
// is still being written.
class BundleDraft {
 public:
  // Removes abandoned drafts of this destination, then creates a new one,
  // and the folders above it when they are missing.
  explicit BundleDraft(const std::filesystem::path& destination);
  // Removes the draft unless it was published.
  ~BundleDraft();
  BundleDraft(const BundleDraft&) = delete;
  BundleDraft& operator=(const BundleDraft&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Flushes every file of the draft and the draft itself, then puts it in the
  // destination's place in one rename (exchanged with an existing destination,
  // which is then removed), and flushes the parent folder.
  void publish();

 private:
  std::filesystem::path destination_;
  std::filesystem::path folder_;
  int lock_;
  bool published_ = false;
};
