#pragma once

#include <filesystem>

#include "install/components.h"

// Where vesmar-setup stages both programs before it touches the existing
// installation: in the home, so a rename puts them in place on the same file
// system, and under a folder of its own, so a staged file is never taken for
// an installed one. A program is made executable there only once verified,
// just before it is renamed out.
inline constexpr char staging_folder[] = ".vesmar-staging";

inline std::filesystem::path staged_file(const std::filesystem::path& home,
                                         const Component& component) {
  return home / staging_folder / std::filesystem::path(component.temporary_file).filename();
}
