#pragma once

#include <string>
#include <vector>

#include "setup/installation_status.h"

// Whether both manifests gave a published digest; without them nothing can
// be said about whether the programs are current.
bool manifests_fetched(const InstallationStatus& status);

// Why a component's manifest gave no published digest: "no response",
// "HTTP 404" or "no hash256 value in it".
std::string manifest_problem(const ComponentStatus& component);

// One line for each way the installation differs from a complete, current
// and running one, each naming what differs first. Empty when nothing does.
std::vector<std::string> status_differences(const InstallationStatus& status);
