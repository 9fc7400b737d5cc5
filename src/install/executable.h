#pragma once

#include <filesystem>

// Gives a verified program mode 0755. Raises the file-system error, with the
// path and errno, when chmod fails: a program is never renamed in unless it
// can run, since one of mode 0644 under its final name leaves its unit
// failing to start with no word of why.
void make_executable(const std::filesystem::path& program);
