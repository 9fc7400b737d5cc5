#pragma once

#include <filesystem>

#include "install/switch_marker.h"

struct ProgramSource;

// The two orders in which the stages put a build in place, side by side in
// install_orders.cpp: the window's clean slate, Installer::run (installer.h),
// and vesmar-setup's switch below. Both run inside Installer::run_exclusively.

// The switch to a new build of a running kiosk: both programs from the source
// verified and on the disk first, each folder the switch writes in made sure
// of, the build in place kept, then the switch itself, which replaces each
// file of the installation in one rename and restarts the services once,
// recorded by the switch marker, left in its proving phase. A failure before
// the first rename leaves the installation as it was, its services running;
// a cut at any instant leaves the old build or the new one whole, the marker
// standing. A failure leaves no staged files.
void switch_to_new_build(const std::filesystem::path& home, const ProgramSource& source);

// The end of a switch whose programs are in place (the marker's): its unit
// files and uninstaller written again, in case a cut came before their
// renames, and the services restarted on it.
void finish_switch_in_place(const std::filesystem::path& home, const SwitchMarker& marker);

// The same switch with the kept build's own files, each checked against its
// record first: programs, unit files and uninstaller, each in one rename,
// then the services restarted once.
void switch_to_kept_build(const std::filesystem::path& home);
