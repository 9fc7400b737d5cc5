#include "install/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "install/errno_failure.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& entry, int error) {
  raise_errno("cannot remove all", entry, error);
}

// Nothing when the entry is not there. Links are not followed: a link is
// removed, never what it points to.
std::optional<struct stat> facts_of(const fs::path& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    refuse(path, errno);
  }
  return facts;
}

bool owned(const struct stat& facts) { return facts.st_uid == ::geteuid(); }

bool is_folder(const struct stat& facts) { return S_ISDIR(facts.st_mode); }

// A file system mounted there (a bind mount among them, which keeps the
// device number of what it shows) cannot be removed from inside it.
bool is_mount_point(const fs::path& folder) {
  struct statx facts {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &facts) != 0) {
    return false;
  }
  return (facts.stx_attributes_mask & facts.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    entries.push_back(entry->path());
  }
  if (error) {
    refuse(folder, error.value());
  }
  return entries;
}

// A folder of the user's own that it may not list as it stands is lent read
// and search for the listing only, so that a failed check leaves every mode
// as it found it.
std::vector<fs::path> entries_for_check(const fs::path& folder, const struct stat& facts) {
  constexpr mode_t listing = S_IRUSR | S_IXUSR;
  const bool lend = owned(facts) && (facts.st_mode & listing) != listing;
  if (lend && ::chmod(folder.c_str(), (facts.st_mode & 07777) | listing) != 0) {
    refuse(folder, errno);
  }
  try {
    std::vector<fs::path> entries = entries_of(folder);
    if (lend) {
      ::chmod(folder.c_str(), facts.st_mode & 07777);
    }
    return entries;
  } catch (...) {
    if (lend) {
      ::chmod(folder.c_str(), facts.st_mode & 07777);
    }
    throw;
  }
}

// Whether an entry of a folder can be removed as the kernel will judge it:
// the folder is the user's (its mode can be mended) on a writable file
// system, or writable and searchable as it is; in a sticky folder of another
// owner, only the user's own entries go.
void check_entry_removable(const fs::path& entry, const struct stat& entry_facts,
                           const fs::path& folder, const struct stat& folder_facts) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0 && (!owned(folder_facts) || errno == EROFS)) {
    refuse(entry, errno);
  }
  if ((folder_facts.st_mode & S_ISVTX) != 0 && !owned(folder_facts) && !owned(entry_facts)) {
    refuse(entry, EPERM);
  }
  if (is_folder(entry_facts) &&
      (entry_facts.st_dev != folder_facts.st_dev || is_mount_point(entry))) {
    refuse(entry, EBUSY);
  }
}

void check_tree(const fs::path& folder, const struct stat& facts) {
  for (const fs::path& entry : entries_for_check(folder, facts)) {
    const std::optional<struct stat> entry_facts = facts_of(entry);
    if (!entry_facts) {
      continue;
    }
    check_entry_removable(entry, *entry_facts, folder, facts);
    if (is_folder(*entry_facts)) {
      check_tree(entry, *entry_facts);
    }
  }
}

}  // namespace

void check_removable(const fs::path& path) {
  const std::optional<struct stat> facts = facts_of(path);
  if (!facts) {
    return;
  }
  const fs::path parent = path.parent_path();
  const std::optional<struct stat> parent_facts = facts_of(parent);
  if (!parent_facts) {
    refuse(parent, ENOENT);
  }
  // The parent keeps its mode: it is the home or a unit folder, not ours to mend.
  if (::access(parent.c_str(), W_OK | X_OK) != 0) {
    refuse(path, errno);
  }
  check_entry_removable(path, *facts, parent, *parent_facts);
  if (is_folder(*facts)) {
    check_tree(path, *facts);
  }
}

void remove_tree(const fs::path& path) {
  const std::optional<struct stat> facts = facts_of(path);
  if (!facts) {
    return;
  }
  if (is_folder(*facts)) {
    if (owned(*facts) && (facts->st_mode & S_IRWXU) != S_IRWXU &&
        ::chmod(path.c_str(), (facts->st_mode & 07777) | S_IRWXU) != 0) {
      refuse(path, errno);
    }
    for (const fs::path& entry : entries_of(path)) {
      remove_tree(entry);
    }
  }
  if (::remove(path.c_str()) != 0 && errno != ENOENT) {
    refuse(path, errno);
  }
}
