#pragma once

#include <filesystem>

// The user's home directory from HOME, read afresh on every call. Raises
// when HOME is unset, empty or relative: every path of the installation is
// built on it, and a relative one would aim removals at the working directory.
// Returned without a trailing slash, "." or doubled slashes.
std::filesystem::path home_dir();
