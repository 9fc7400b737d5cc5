#pragma once

#include <string>
#include <vector>

#include "setup/status/installation_status.h"

// One way an installation differs from a complete, current and running one.
struct Difference {
  // Stable, for programs: "application-outdated", "unit-not-active", ...
  std::string code;
  // For a person, naming what differs first.
  std::string text;
  // The unit a unit's difference is about; empty for the others.
  std::string unit;
};

// What vesmar-setup says when the endpoint gave no answer at all, as the
// role and operators read it.
inline constexpr char endpoint_unreachable[] = "the download endpoint cannot be reached";

// Whether both manifests gave a published digest; without them nothing can
// be said about whether the programs are current.
bool manifests_fetched(const InstallationStatus& status);

// Every difference, components in order, the user manager last. Empty when
// nothing differs.
std::vector<Difference> status_differences(const InstallationStatus& status);
