#pragma once

#include "setup/user_manager/systemctl_query.h"

// What two readings of a unit's `systemctl show` say about its main process
// in between: whether it ran, and how often it ended or was started anew.
// They judge readings alone, so that they hold without a user manager.

// The properties the readings below are made of.
inline constexpr char exit_properties[] =
    "ActiveState,SubState,NRestarts,MainPID,ExecMainPID,ExecMainCode,ExecMainStatus,Result";

// What a unit's exit with status 0 says of its build. The application is
// meant to run for as long as the kiosk does; the updater checks for an
// update, exits 0 and waits an hour (RestartSec=3600) for its next start.
enum class CleanExit { fails, proves };

// Waiting for its next start after its main process called exit(0).
bool exited_cleanly(const UnitProperties& unit);

// Started on its build: its main process runs, or, where a clean exit
// proves it, it has run and exited cleanly.
bool has_started(const UnitProperties& unit, CleanExit clean_exit);

// Failed: it will not start again by itself.
bool has_given_up(const UnitProperties& unit);

// At least the number of times its main process ended or was started anew
// between the two readings; a unit that merely has not started yet has none.
long long exits_between(const UnitProperties& before, const UnitProperties& now);

// The exits of a unit proved from its baseline on, for a unit that must
// still run its baseline's process at the end: one stopped or stopping
// counts as one. Where a clean exit proves it, the baseline's own process
// exiting cleanly is none.
long long exits_in_proof(const UnitProperties& baseline, const UnitProperties& now,
                         CleanExit clean_exit);
