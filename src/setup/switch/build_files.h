#pragma once

#include <string>

// The five files that make a build, as the kept build names them and where
// the installation has them, relative to the home.
struct BuildFile {
  const char* kept_name;
  const char* installed;
};

inline constexpr BuildFile build_files[] = {
    {"Vesmar", ".vesmar/Vesmar"},
    {"vesmar_updater", ".vesmar-updater/vesmar_updater"},
    {"vesmar.service", ".config/systemd/user/vesmar.service"},
    {"vesmar-updater.service", ".config/systemd/user/vesmar-updater.service"},
    {"uninstall_vesmar.sh", ".vesmar/uninstall_vesmar.sh"},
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
