#pragma once

#include <filesystem>

// The user's home directory from HOME, read afresh on every call. Raises
// when HOME is unset, empty or relative: every path of the installation is
// built on it, and a relative one would aim removals at the working directory.
std::filesystem::path home_dir();
