#pragma once

#include "setup/update/update_sequence.h"

// The files are in place, a unit is not active or the build in place did not
// prove itself.
inline constexpr int units_inactive = 3;
// The new build did not prove itself; the previous build runs again.
inline constexpr int rolled_back = 4;

// What a run that failed with a switch standing adds to its red line.
inline constexpr char switch_left_standing[] =
    "the switch is unfinished; the next vesmar-setup install finishes it";

// The exit status and --json outcome of install for a switch that ended on
// a build in place.
inline int switch_exit_status(const SwitchResult& switched) {
  switch (switched.ending) {
    case SwitchResult::Ending::proven:
      return 0;
    case SwitchResult::Ending::rolled_back:
      return rolled_back;
    default:
      return units_inactive;
  }
}

inline const char* switch_outcome(const SwitchResult& switched) {
  switch (switched.ending) {
    case SwitchResult::Ending::proven:
      return "installed";
    case SwitchResult::Ending::rolled_back:
      return "rolled-back";
    default:
      return "failed";
  }
}
