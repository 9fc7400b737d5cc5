#include "install/switch_readiness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install/components.h"
#include "install/errno_failure.h"
#include "install/executable.h"
#include "install/flush.h"
#include "install/layout.h"

namespace fs = std::filesystem;

namespace {

// The folder itself if it is there, else the nearest folder above it that
// is: the one the switch writes in, or creates it in. A file anywhere on the
// way is refused as creating the folder would be.
fs::path nearest_folder(const fs::path& folder) {
  for (fs::path current = folder;; current = current.parent_path()) {
    struct stat facts {};
    if (::stat(current.c_str(), &facts) == 0) {
      if (!S_ISDIR(facts.st_mode)) {
        raise_errno("cannot create directories", current, ENOTDIR);
      }
      return current;
    }
    // ENOTDIR: a file further up, which the walk goes on to name.
    if ((errno != ENOENT && errno != ENOTDIR) || current == current.parent_path()) {
      raise_errno("cannot create directories", current, errno);
    }
  }
}

void check_writable_folder(const fs::path& folder, const fs::path& home) {
  const fs::path present = nearest_folder(folder);
  if (::access(present.c_str(), W_OK | X_OK) != 0) {
    raise_errno("cannot write in", present, errno);
  }
  // What the switch creates below it, it flushes from there up to the home.
  flush_folders_up_to(present, home);
}

}  // namespace

void prepare_switch(const fs::path& home) {
  for (const Component* component : {&application_component, &updater_component}) {
    const fs::path staged = staged_file(home, *component);
    make_executable(staged);
    flush_to_disk(staged);
    check_writable_folder(home / component->folder, home);
  }
  check_writable_folder(unit_folder(home), home);
  check_writable_folder(wants_folder(home), home);
}
