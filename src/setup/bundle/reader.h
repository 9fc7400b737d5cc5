#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "setup/bundle/metadata.h"
#include "transfer/signature.h"

struct Component;

// Reads a bundle folder named on the command line. Only the fixed names are
// opened, never a link, and only regular files: whatever bundle.json says,
// nothing outside the folder is read, and a FIFO cannot hang a run.

// A folder that holds no valid bundle.json (which is also how a folder that a
// killed fetch left half-written looks), or one this user may not read;
// what() is one line naming it.
class NotABundle : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises NotABundle.
BundleMetadata open_bundle(const std::filesystem::path& folder);

// The valid bundle.json of the folder open at the descriptor; nothing when
// there is none.
std::optional<BundleMetadata> bundle_metadata_at(int folder);

enum class BundledCopy {
  copied,
  // Not exactly the size bundle.json records: nothing of it is copied.
  other_size,
  // Missing, not a regular file (a link, say), or not written.
  failed,
  // Its recorded size is over the size limit, or more than the disk can take
  // and keep its reserve: nothing of it is copied.
  refused,
};

// How a copy ended, and, where it was refused or ran out of disk space, why,
// in the downloader's words for the same cause.
struct CopyOutcome {
  BundledCopy end;
  std::string cause{};
  bool out_of_space = false;
};

// Copies the component's program to destination, never more than size bytes,
// within the bounds a download meets.
// The destination is created first, so that whatever is not copied leaves it
// empty, which fails its digest even where the result goes unexamined.
CopyOutcome copy_bundled_program(const std::filesystem::path& folder, const Component& component,
                                 std::uintmax_t size, const std::filesystem::path& destination);

// The component's manifest as the bundle holds it; empty when it is missing,
// unreadable, or larger than any manifest is.
std::string bundled_manifest(const std::filesystem::path& folder, const Component& component);

// The maker's signature of that manifest as the bundle holds it, under the
// same limits; checked by the stage against the keys of this build, so
// whoever made or carried the bundle cannot stand in for the maker.
SignatureText bundled_signature(const std::filesystem::path& folder, const Component& component);
