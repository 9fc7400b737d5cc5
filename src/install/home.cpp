#include "install/home.h"

#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "install/texts.h"

namespace {

// HOME as the kernel reads it, written once: no trailing slash, no "." and no
// doubled slashes, so that the walk from a folder up to the home stops at
// the home instead of going on above it. ".." stays: beneath a link it means
// what the link's target makes of it.
std::filesystem::path without_empty_parts(const std::filesystem::path& path) {
  const std::filesystem::path parts = path.relative_path();
  return std::accumulate(
      parts.begin(), parts.end(), path.root_path(),
      [](const std::filesystem::path& written, const std::filesystem::path& part) {
        return part.empty() || part == "." ? written : written / part;
      });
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
