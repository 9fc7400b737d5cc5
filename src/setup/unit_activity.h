#pragma once

#include <optional>
#include <string>

// After the services were started: one line naming each unit that is not
// active and why ("vesmar.service: not active (is-active: activating)", or
// that the user manager cannot be reached); nothing when both are active.
// Waits a moment first, so that a program that exits at once is seen
// restarting rather than caught in its first second.
std::optional<std::string> units_not_active();
