#include "install/update_leftovers.h"

#include <algorithm>
#include <system_error>

#include "install/flush.h"
#include "install/layout.h"
#include "install/removal.h"

namespace fs = std::filesystem;

namespace {

bool exists_as_entry(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

std::vector<fs::path> update_leftovers(const fs::path& home) {
  return {home / kept_build_folder, home / kept_build_draft_folder, home / switch_marker_file};
}

bool build_installed(const fs::path& home) {
  return exists_as_entry(home / application_program_file) ||
         exists_as_entry(home / updater_program_file);
}

void remove_update_leftovers_without_build(const fs::path& home) {
  const std::vector<fs::path> leftovers = update_leftovers(home);
  if (build_installed(home) || std::none_of(leftovers.begin(), leftovers.end(), exists_as_entry)) {
    return;
  }
  for (const fs::path& leftover : leftovers) {
    remove_tree(leftover);
  }
  flush_to_disk(home);
}
