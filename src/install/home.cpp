#include "install/home.h"

#include <cstdlib>
#include <stdexcept>

#include "install/texts.h"

namespace {

// HOME as the kernel reads it, written once: no trailing slash, no "." and no
// doubled slashes, so that the walk from a folder up to the home stops at
// the home instead of going on above it. ".." stays: beneath a link it means
// what the link's target makes of it.
std::filesystem::path without_empty_parts(const std::filesystem::path& path) {
  std::filesystem::path written = path.root_path();
  for (const std::filesystem::path& part : path.relative_path()) {
    if (!part.empty() && part != ".") {
      written /= part;
    }
  }
  return written;
}

}  // namespace

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    throw std::runtime_error(texts::home_invalid);
  }
  const std::filesystem::path path(home);
  if (!path.is_absolute()) {
    throw std::runtime_error(texts::home_invalid);
  }
  return without_empty_parts(path);
}
