#pragma once

#include <string>

#include "setup/user_manager/unit_proof.h"

struct ProgramSource;

// How a run that switched builds, or had one to finish, ended.
struct SwitchResult {
  enum class Ending {
    // A stage failed; its red line was reported.
    failed,
    // Nothing was switched: no earlier switch stood to be finished.
    nothing_to_finish,
    // The build switched to runs: proved, or active with the proof off.
    proven,
    // The new build did not prove itself; the previous one runs again, proved.
    rolled_back,
    // The build in place did not prove itself, or a unit is not active, and
    // nothing else was switched.
    not_proven,
  };
  Ending ending = Ending::failed;
  // For standard error: what did not prove itself, and what runs now.
  std::string line;
};

// vesmar-setup's installation, an update of a running kiosk: what an
// uninstall left of earlier updates removed when no build is installed, the
// switch to the new build (install_orders.h), then its proof. A build that
// does not prove itself is switched back to the kept one the same way; a
// kept build whose files are not as recorded counts as none kept. Reports
// through the gui_ functions, success only when the new build has proved
// itself, or with the proof off when both units are active at the end.
SwitchResult run_update(const ProgramSource& source, const ProofWindows& windows);

// What a switch left standing by an earlier run finished before anything
// else: the build it put in place restarted and proved, or, when its renames
// did not all happen or the build does not prove itself, the kept build
// switched back to and proved, when its files are as recorded.
SwitchResult finish_switch(const ProofWindows& windows);

// The kept build switched back to and proved, whatever switch stands, as
// long as a build is installed; with no network.
SwitchResult switch_back(const ProofWindows& windows);

// Whether a switch marker stands in the home, as a run that failed leaves it.
// One beside no installed build, as the uninstall script leaves it, is no
// switch.
bool switch_unfinished();
