#include "setup/bundle/draft.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "install/errno_failure.h"
#include "install/flush.h"

namespace fs = std::filesystem;

namespace {

std::string draft_prefix(const fs::path& destination) {
  return "." + destination.filename().string() + ".draft-";
}

Descriptor open_folder(const fs::path& folder) {
  return Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Held by every fetch into the folder while it sweeps, makes or publishes a
// draft: a sweep then never finds a draft between its creation and its lock,
// nor a draft's name holding, for a moment, a folder that is no draft.
Descriptor lock_parent(const fs::path& parent) {
  Descriptor lock(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) {
    raise_errno("cannot lock the folder of the bundle", parent, errno);
  }
  return lock;
}

// A draft that can be locked has no writer any more.
void remove_if_abandoned(const fs::path& draft) {
  const Descriptor folder = open_folder(draft);
  if (folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) {
    remove_bundle_files(folder.get(), draft);
  }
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

BundleDraft::LockedFolder locked_draft(const fs::path& draft) {
  Descriptor lock = open_folder(draft);
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::rmdir(draft.c_str());
    raise_errno("cannot lock the draft of the bundle", draft, error);
  }
  return {draft, std::move(lock)};
}

// A new draft beside the destination, after the abandoned ones are gone; the
// folders above it are made as mkdir -p makes them.
BundleDraft::LockedFolder new_draft(const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  const Descriptor parent = lock_parent(destination.parent_path());
  remove_abandoned_drafts(destination);
  std::string name = (destination.parent_path() / draft_prefix(destination)).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    raise_errno("cannot create a draft of the bundle", destination, errno);
  }
  // mkdtemp's 0700 would keep the bundle from the kiosk user that installs
  // from it; it holds no secret, so it gets a folder's usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::chmod(name.c_str(), 0777 & ~mask) != 0) {
    const int error = errno;
    ::rmdir(name.c_str());
    raise_errno("cannot set the mode of the draft of the bundle", name, error);
  }
  return locked_draft(name);
}

}  // namespace

BundleDraft::BundleDraft(BundlePlace& place) : place_(place), draft_(new_draft(place.folder())) {}

BundleDraft::~BundleDraft() {
  if (!published_) {
    remove_bundle_files(draft_.lock.get(), draft_.path);
  }
}

void BundleDraft::publish() {
  for (const auto& entry : fs::directory_iterator(draft_.path)) {
    flush_to_disk(entry.path());
  }
  flush_to_disk(draft_.path);
  const fs::path parent = place_.folder().parent_path();
  {
    const Descriptor lock = lock_parent(parent);
    place_.take(draft_.path);
  }
  published_ = true;
  flush_to_disk(parent);
}
