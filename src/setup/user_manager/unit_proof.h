#pragma once

#include <optional>
#include <string>

// How long a build is given after its services were restarted: to come up,
// then to stay up. A proof window of 0 proves nothing.
struct ProofWindows {
  int start_seconds = 30;
  int proof_seconds = 10;
};

// After both units were restarted on a build: nothing when each became active
// within the start window and then, until the proof window ended, neither
// restarted, changed its main process nor stopped; the updater may instead
// have exited with status 0, as it does after each check for an update.
// Otherwise what the first unit that did not did: "vesmar.service exited 3
// times in 10 s" (in the window it exited in), "vesmar-updater.service did
// not become active in 30 s" for one that neither ran nor exited, or that the
// user manager cannot be reached.
std::optional<std::string> build_not_proven(const ProofWindows& windows);
