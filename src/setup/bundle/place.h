#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>

#include "install/descriptor.h"

// The folder named for a bundle is not one fetch may replace, or is no longer
// the one it found; what() is one line naming it.
class PlaceRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where fetch puts a bundle, as it was when the fetch began: absent, an
// empty folder, or a folder holding a bundle's files and nothing else. A
// link is followed once, here, so that the bundle replaces the link's target
// and the link stays a link. Only what was found is replaced: a folder that
// appears or changes meanwhile is left as it is.
class BundlePlace {
 public:
  // Raises PlaceRefused for a link to nothing, and for anything else that
  // exists but is not a folder holding a bundle or nothing.
  explicit BundlePlace(const std::filesystem::path& destination);

  // The folder the bundle goes to: for a link, its target.
  const std::filesystem::path& folder() const { return folder_; }

  // Puts the draft, a sibling of the folder, in its place in one rename:
  // under its name when the place was absent, or swapped with the folder
  // found, whose bundle files are then removed. Raises PlaceRefused, with the
  // draft back under its own name, when the place is not what was found.
  void take(const std::filesystem::path& draft);

 private:
  // The folder at path is the one found, holding a bundle or nothing still.
  bool still_found(const std::filesystem::path& path) const;

  std::filesystem::path folder_;
  // Held open, so that no other folder can take its inode number while the
  // fetch runs; none when the place was absent.
  Descriptor found_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Removes the bundle's fixed names from the folder open at the descriptor,
// then the folder at path if that left it empty: nothing else in it is
// touched, whoever put it there.
void remove_bundle_files(int folder, const std::filesystem::path& path);
