#pragma once

#include <filesystem>
#include <optional>

#include "install/build_files.h"

// A switch that has not finished: written before its first rename, updated
// once the services were restarted on the build it switched to, and cleared
// only when that build has proved itself. While it stands, the installation
// is not done.
struct SwitchMarker {
  enum class Target { new_build, kept_build };
  enum class Phase { switching, proving };
  Target target = Target::new_build;
  Phase phase = Phase::switching;
  // The programs the switch puts in place; empty when a marker cannot be read,
  // so that they match no build.
  BuildDigests digests;
};

// Written atomically and flushed, name and all.
void write_switch_marker(const std::filesystem::path& home, const SwitchMarker& marker);

// Nothing when no marker stands. A marker that cannot be read stands all the
// same, as a switch to an unknown build that has not finished.
std::optional<SwitchMarker> read_switch_marker(const std::filesystem::path& home);

// Removed, and the removal flushed.
void clear_switch_marker(const std::filesystem::path& home);

// Whether the programs in place are the marker's and the services were
// restarted on them: the switch has done its work but the build has not
// proved itself.
bool switch_awaits_proof(const std::filesystem::path& home, const SwitchMarker& marker);

// The digests of the two programs in place; a program that cannot be read
// has an empty one.
BuildDigests installed_digests(const std::filesystem::path& home);
