#pragma once

#include <filesystem>
#include <string>

#include "install/layout.h"

// The five files that make a build: where the installation has them,
// relative to the home, and the name the kept build gives each, its own.
struct BuildFile {
  std::string kept_name;
  std::filesystem::path installed;
};

inline BuildFile build_file(const std::filesystem::path& installed) {
  return {installed.filename().string(), installed};
}

inline const BuildFile build_files[] = {
    build_file(application_program_file),
    build_file(updater_program_file),
    build_file(unit_folder_in_home / std::filesystem::path(application_unit)),
    build_file(unit_folder_in_home / std::filesystem::path(updater_unit)),
    build_file(uninstaller_file),
};

// What tells one build from another: its two programs' SHA-256 digests, in
// lowercase hexadecimal.
struct BuildDigests {
  std::string application;
  std::string updater;

  bool operator==(const BuildDigests& other) const {
    return application == other.application && updater == other.updater;
  }
};
