#pragma once

#include <filesystem>

// What a switch to the staged build needs, made sure of before its first
// rename, so that a run that must fail fails with the running build whole:
// both staged programs executable and their modes on the disk; each folder
// the switch writes in (both program folders, the unit folder, the wants
// folder) a folder, or creatable in a folder, that the user may write; and
// every folder the switch flushes, up to the home, open to a flush. Raises
// the file-system error, with the path and errno, of the first that is not.
// Creates nothing and removes nothing.
void prepare_switch(const std::filesystem::path& home);
