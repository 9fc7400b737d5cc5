#pragma once

#include <filesystem>

// Every name the installation has in the home, relative to it: the two
// programs' folders and files, the unit files and their links, and what
// vesmar-setup keeps beside them. The uninstaller script and the unit files'
// bodies spell some of them out again, since their bytes are fixed.

inline constexpr char application_folder[] = ".vesmar";
inline constexpr char application_program_file[] = ".vesmar/Vesmar";
// Hidden from the final name until verified: the window's run stages there.
inline constexpr char application_temporary_file[] = ".vesmar/Vesmar.tmp";
inline constexpr char uninstaller_file[] = ".vesmar/uninstall_vesmar.sh";

inline constexpr char updater_folder[] = ".vesmar-updater";
inline constexpr char updater_program_file[] = ".vesmar-updater/vesmar_updater";
inline constexpr char updater_temporary_file[] = ".vesmar-updater/updater.tmp";

inline constexpr char application_unit[] = "vesmar.service";
inline constexpr char updater_unit[] = "vesmar-updater.service";

// Where the systemd user manager reads user units, and the folder of the
// links that make default.target pull them in.
inline const std::filesystem::path unit_folder_in_home = ".config/systemd/user";

inline std::filesystem::path unit_folder(const std::filesystem::path& home) {
  return home / unit_folder_in_home;
}

inline std::filesystem::path wants_folder(const std::filesystem::path& home) {
  return unit_folder(home) / "default.target.wants";
}

// Where vesmar-setup stages both programs before it touches the existing
// installation: in the home, so a rename puts them in place on the same file
// system, and under a folder of its own, so a staged file is never taken for
// an installed one.
inline constexpr char staging_folder[] = ".vesmar-staging";

// What vesmar-setup keeps so that an update can be taken back: the build it
// replaced, whole, and the marker of a switch that has not yet proved itself.
// Outside the install folders, so that nothing the application keeps in them
// is touched, and removed with the installation.
inline constexpr char kept_build_folder[] = ".vesmar-previous";
// Where the next kept build is made before it takes the kept one's place.
inline constexpr char kept_build_draft_folder[] = ".vesmar-previous.new";
inline constexpr char switch_marker_file[] = ".vesmar-switch";
