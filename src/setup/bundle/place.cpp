#include "setup/bundle/place.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "install/errno_failure.h"
#include "setup/bundle/metadata.h"
#include "setup/bundle/reader.h"

namespace fs = std::filesystem;

namespace {

PlaceRefused not_a_bundle(const fs::path& folder) {
  return PlaceRefused(
      folder.string() +
      " exists and is not a bundle; fetch replaces only a bundle or an empty folder");
}

PlaceRefused changed(const fs::path& folder) {
  return PlaceRefused(folder.string() +
                      " changed while the bundle was fetched (another fetch may have written it"
                      " first); it is left as it is");
}

fs::path resolved(const fs::path& destination) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(destination, error))) {
    return destination;
  }
  fs::path target = fs::canonical(destination, error);
  if (error) {
    throw PlaceRefused(destination.string() + " is a link to nothing (" + error.message() + ")");
  }
  if (target == target.root_path()) {
    throw PlaceRefused(destination.string() + " is a link to " + target.string() +
                       ", which cannot be a bundle's folder");
  }
  return target;
}

Descriptor open_found(const fs::path& folder) {
  Descriptor found(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (found || errno == ENOENT) {
    return found;
  }
  if (errno == ENOTDIR || errno == ELOOP) {
    throw not_a_bundle(folder);
  }
  throw PlaceRefused(folder.string() + ": cannot be read (" + std::strerror(errno) + ")");
}

bool is_bundle_name(const char* name) {
  for (const char* bundle_name : bundle_file_names()) {
    if (std::strcmp(name, bundle_name) == 0) {
      return true;
    }
  }
  return false;
}

struct FolderClose {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Only a bundle, or an empty folder, is replaced: a mistyped DIR must not
// take someone's folder with it, and nothing but the fixed names is ever
// removed from it.
bool holds_a_bundle_or_nothing(int folder) {
  // A descriptor of its own, so that listing moves no offset of the folder's.
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, FolderClose> listing(own < 0 ? nullptr : ::fdopendir(own));
  if (!listing) {
    if (own >= 0) {
      ::close(own);
    }
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat facts {};
    if (!is_bundle_name(entry->d_name) ||
        ::fstatat(folder, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(facts.st_mode)) {
      return false;
    }
    empty = false;
  }
  return empty || bundle_metadata_at(folder).has_value();
}

// EEXIST: a folder made where there was none; ENOENT: the folder found is
// gone.
[[noreturn]] void refuse_rename(const fs::path& folder, int error) {
  if (error == EEXIST || error == ENOENT) {
    throw changed(folder);
  }
  raise_errno("cannot put the bundle in place", folder, error);
}

void swap_folders(const fs::path& draft, const fs::path& folder) {
  if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
    refuse_rename(folder, errno);
  }
}

}  // namespace

BundlePlace::BundlePlace(const fs::path& destination)
    : folder_(resolved(destination)), found_(open_found(folder_)) {
  if (!found_) {
    return;
  }
  struct stat facts {};
  if (::fstat(found_.get(), &facts) != 0) {
    raise_errno("cannot examine", folder_, errno);
  }
  device_ = facts.st_dev;
  inode_ = facts.st_ino;
  if (!holds_a_bundle_or_nothing(found_.get())) {
    throw not_a_bundle(folder_);
  }
}

void BundlePlace::take(const fs::path& draft) {
  if (!found_) {
    if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, folder_.c_str(), RENAME_NOREPLACE) != 0) {
      refuse_rename(folder_, errno);
    }
    return;
  }
  // Looked at before the swap, so that a folder changed meanwhile is not
  // even moved; and after it, since a change may come between the two.
  if (!still_found(folder_)) {
    throw changed(folder_);
  }
  swap_folders(draft, folder_);
  if (!still_found(draft)) {
    swap_folders(draft, folder_);
    throw changed(folder_);
  }
  remove_bundle_files(found_.get(), draft);
}

bool BundlePlace::still_found(const fs::path& path) const {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 && facts.st_dev == device_ && facts.st_ino == inode_ &&
         holds_a_bundle_or_nothing(found_.get());
}

void remove_bundle_files(int folder, const fs::path& path) {
  for (const char* name : bundle_file_names()) {
    ::unlinkat(folder, name, 0);
  }
  // Fails when anything else is in it, which then stays, folder and all.
  ::rmdir(path.c_str());
}
