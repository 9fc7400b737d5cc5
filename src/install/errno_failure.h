#pragma once

#include <filesystem>
#include <system_error>

// A failed system call as the filesystem_error the installation's frame
// catches and reports, with the path it acted on.
[[noreturn]] inline void raise_errno(const char* what, const std::filesystem::path& path,
                                     int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}
