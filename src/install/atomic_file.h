#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// Replaces the file at path with text in one rename: written under a hidden
// temporary name beside it, given its mode, flushed, then renamed over it.
// At every instant the path holds the old bytes or the new ones, whole. The
// name is not flushed: the caller flushes the folder once its files are in
// place. Raises the file-system error, with the path, when a step fails, and
// leaves no temporary file behind.
void replace_file(const std::filesystem::path& path, const std::string& text, mode_t mode);
