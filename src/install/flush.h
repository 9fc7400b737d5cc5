#pragma once

#include <filesystem>

// Forces a file, or a folder's entries, that the installation wrote out to
// the disk, so that a power cut after the success line cannot leave a program
// empty under its final name or a unit file without its bytes. Raises the
// file-system error, with the path, when the flush fails.
void flush_to_disk(const std::filesystem::path& path);

// A folder, then each folder above it up to and including home: the entries
// of folders that a run may have created are only durable once their parents
// are flushed too.
void flush_folders_up_to(const std::filesystem::path& folder, const std::filesystem::path& home);
