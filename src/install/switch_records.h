#pragma once

// What vesmar-setup keeps in the home beside an installation, so that an
// update can be taken back: the build it replaced, whole, and the marker of a
// switch that has not yet proved itself. Outside the install folders, so
// that nothing the application keeps in them is touched, and removed with
// the installation.
inline constexpr char kept_build_folder[] = ".vesmar-previous";
inline constexpr char switch_marker_file[] = ".vesmar-switch";
