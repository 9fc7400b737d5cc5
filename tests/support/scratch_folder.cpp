/*
 * Makes a uniquely named folder on construction and deletes the whole tree on destruction.
 */
#include "scratch_folder.h"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vesmar-test.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so afterwards pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch folder in " + pattern);
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
