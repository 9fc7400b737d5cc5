#pragma once

#include <filesystem>

// Whole-tree removal of an install folder, whatever the application left in
// it. The user's own folders are removable even when read-only; a folder of
// another owner that the user may not write, or a file system mounted inside,
// is not.

// Raises the file-system error ("cannot remove all", with the entry) for the
// first entry at or under path that remove_tree could not remove. Changes
// nothing; an absent path is fine.
void check_removable(const std::filesystem::path& path);

// Removes path and everything under it, first giving the user's own folders
// back the write permission they lack. Raises the file-system error, with the
// entry, when a removal fails; an absent path is fine.
void remove_tree(const std::filesystem::path& path);
