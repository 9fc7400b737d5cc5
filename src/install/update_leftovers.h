#pragma once

#include <filesystem>
#include <vector>

// What vesmar-setup keeps beside an installation for its updates: the kept
// build, its draft and the switch marker. The uninstall script, whose text is
// fixed, knows nothing of them and leaves them behind; with no build
// installed they would be a build to go back to from nothing, and a switch
// to finish on a kiosk that has none.

// The three, in the order a removal takes them.
std::vector<std::filesystem::path> update_leftovers(const std::filesystem::path& home);

// Whether anything of a build is installed: either program in place. What
// updates kept goes only once both are gone, so that a home an uninstall
// left part-way keeps it for the uninstall that finishes the removal.
bool build_installed(const std::filesystem::path& home);

// With no build installed, removes those of the three that are there, then
// flushes the home; with one installed, changes nothing. A removal cut at
// any instant leaves no build installed, so the next run takes the rest.
void remove_update_leftovers_without_build(const std::filesystem::path& home);
