#include "setup/bundle_draft.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "install/flush.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void raise_errno(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string draft_prefix(const fs::path& destination) {
  return "." + destination.filename().string() + ".draft-";
}

// A draft that can be locked has no writer any more.
void remove_if_abandoned(const fs::path& draft) {
  const int descriptor = ::open(draft.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    return;
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    std::error_code ignored;
    fs::remove_all(draft, ignored);
  }
  ::close(descriptor);
}

void remove_abandoned_drafts(const fs::path& destination) {
  const std::string prefix = draft_prefix(destination);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(destination.parent_path(), error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      remove_if_abandoned(entry.path());
    }
  }
}

// A new draft beside the destination, after the abandoned ones are gone; the
// folders above it are made as mkdir -p makes them.
fs::path new_draft(const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  remove_abandoned_drafts(destination);
  std::string name = (destination.parent_path() / draft_prefix(destination)).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    raise_errno("cannot create a draft of the bundle", destination, errno);
  }
  // mkdtemp's 0700 would keep the bundle from the kiosk user that installs
  // from it; it holds no secret, so it gets a folder's usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(name.c_str(), 0777 & ~mask);
  return name;
}

int lock_draft(const fs::path& draft) {
  const int descriptor = ::open(draft.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(draft, ignored);
    raise_errno("cannot lock the draft of the bundle", draft, error);
  }
  return descriptor;
}

// Into place in one step: either the destination is absent and the draft
// takes its name, or the two swap names and the old bundle is left under the
// draft's name for removal.
void swap_into_place(const fs::path& draft, const fs::path& destination) {
  if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  if (errno != EEXIST ||
      ::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
    raise_errno("cannot put the bundle in place", destination, errno);
  }
  std::error_code ignored;
  // What is left under the draft's name is the old bundle; a failure here
  // leaves a draft that the next fetch removes.
  fs::remove_all(draft, ignored);
}

}  // namespace

BundleDraft::BundleDraft(const fs::path& destination)
    : destination_(destination), folder_(new_draft(destination)), lock_(lock_draft(folder_)) {}

BundleDraft::~BundleDraft() {
  if (!published_) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ::close(lock_);
}

void BundleDraft::publish() {
  for (const auto& entry : fs::directory_iterator(folder_)) {
    flush_to_disk(entry.path());
  }
  flush_to_disk(folder_);
  swap_into_place(folder_, destination_);
  published_ = true;
  flush_to_disk(destination_.parent_path());
}
