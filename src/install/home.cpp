/*
 * Turns HOME into a path and answers each unusable value, such as "data/me", with the same error
 * text.
 */
#include "install/home.h"

#include <cstdlib>
#include <stdexcept>

#include "install/texts.h"

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    throw std::runtime_error(texts::home_invalid);
  }
  std::filesystem::path path(home);
  if (!path.is_absolute()) {
    throw std::runtime_error(texts::home_invalid);
  }
  return path;
}
