#pragma once

#include <filesystem>

// Where the systemd user manager reads user units, and the folder of the
// links that make default.target pull them in.
inline std::filesystem::path unit_folder(const std::filesystem::path& home) {
  return home / ".config/systemd/user";
}

inline std::filesystem::path wants_folder(const std::filesystem::path& home) {
  return unit_folder(home) / "default.target.wants";
}

inline constexpr char application_unit[] = "vesmar.service";
inline constexpr char updater_unit[] = "vesmar-updater.service";
