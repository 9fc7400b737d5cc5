#pragma once

#include <optional>
#include <string>

// Whether a unit that is not active is the updater between two checks: it
// exited 0 and waits for its next start, as it does every hour.
bool updater_between_checks(const std::string& unit);

// After the services were started: one line naming each unit that is not
// active and why ("vesmar.service: not active (is-active: activating)", or
// that the user manager cannot be reached); nothing when both are active,
// the updater between two checks counting as active.
// Waits a moment first, so that a program that exits at once is seen
// restarting rather than caught in its first second.
std::optional<std::string> units_not_active();

// After the services were stopped: one line naming each unit that is still
// running ("vesmar.service: not stopped (is-active: deactivating)"), or that
// the user manager cannot be reached, in which case nothing is known of them;
// nothing when both are stopped.
std::optional<std::string> units_not_stopped();
