#pragma once

#include <filesystem>

#include "install/descriptor.h"
#include "setup/bundle/place.h"

// A bundle being written: a sibling folder of its place whose name says it
// is a draft (".NAME.draft-XXXXXX"), locked by its writer from its creation
// for as long as the writer lives. Nothing reads a draft as a bundle, and the
// next writer removes the drafts whose writers are gone (killed, or the power
// cut), never one that is still being written.
class BundleDraft {
 public:
  // Removes abandoned drafts of this place, then creates a new one, and the
  // folders above it when they are missing.
  explicit BundleDraft(BundlePlace& place);
  // Removes the draft unless it was published.
  ~BundleDraft();
  BundleDraft(const BundleDraft&) = delete;
  BundleDraft& operator=(const BundleDraft&) = delete;

  const std::filesystem::path& folder() const { return draft_.path; }

  // Flushes every file of the draft and the draft itself, then has the place
  // take it (see BundlePlace::take, which raises PlaceRefused), and flushes
  // the parent folder.
  void publish();

  struct LockedFolder {
    std::filesystem::path path;
    Descriptor lock;
  };

 private:
  BundlePlace& place_;
  LockedFolder draft_;
  bool published_ = false;
};
