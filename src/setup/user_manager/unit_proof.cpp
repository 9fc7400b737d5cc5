#include "setup/user_manager/unit_proof.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "install/unit_paths.h"
#include "setup/user_manager/systemctl_query.h"

namespace {

using Clock = std::chrono::steady_clock;

// Often enough to see a unit that is active for a moment between two starts.
constexpr std::chrono::milliseconds poll_interval{200};
constexpr char watched[] = "ActiveState,NRestarts,MainPID";

const std::vector<std::string> units = {application_unit, updater_unit};

std::string value(const UnitProperties& unit, const char* property) {
  const auto found = unit.find(property);
  return found == unit.end() ? "" : found->second;
}

bool runs(const UnitProperties& unit) {
  return value(unit, "ActiveState") == "active" && value(unit, "MainPID") != "0" &&
         !value(unit, "MainPID").empty();
}

long long restart_count(const UnitProperties& unit) {
  try {
    return std::stoll(value(unit, "NRestarts"));
  } catch (const std::exception&) {
    return 0;
  }
}

std::string unreachable() {
  return units[0] + ", " + units[1] + ": the user manager cannot be reached";
}

// Each unit as it was first seen running; empty for one that has not been.
using Baselines = std::vector<UnitProperties>;

// Waits for each unit to be seen running; what the first unit that was not
// did, or nothing with every baseline taken.
std::optional<std::string> wait_for_start(const ProofWindows& windows, Baselines& baselines) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(windows.start_seconds);
  for (;;) {
    const std::vector<UnitProperties> now = unit_properties(units, watched);
    if (now.empty()) {
      return unreachable();
    }
    bool all_seen = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (baselines[i].empty() && runs(now[i])) {
        baselines[i] = now[i];
      }
      if (baselines[i].empty() && value(now[i], "ActiveState") == "failed") {
        return units[i] + " failed before it became active";
      }
      all_seen = all_seen && !baselines[i].empty();
    }
    if (all_seen) {
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (baselines[i].empty()) {
          return units[i] + " did not become active in " + std::to_string(windows.start_seconds) +
                 " s";
        }
      }
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

// A restart count only grows once the restart begins; a unit waiting for
// its next start has exited all the same.
long long exits_since(const UnitProperties& baseline, const UnitProperties& now) {
  const long long exits = restart_count(now) - restart_count(baseline) + (runs(now) ? 0 : 1);
  if (exits == 0 && value(now, "MainPID") != value(baseline, "MainPID")) {
    return 1;
  }
  return exits;
}

}  // namespace

std::optional<std::string> build_not_proven(const ProofWindows& windows) {
  Baselines baselines(units.size());
  if (std::optional<std::string> not_started = wait_for_start(windows, baselines)) {
    return not_started;
  }
  // The counts tell what happened meanwhile; there is nothing to watch for.
  std::this_thread::sleep_for(std::chrono::seconds(windows.proof_seconds));
  const std::vector<UnitProperties> now = unit_properties(units, watched);
  if (now.empty()) {
    return unreachable();
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const long long exits = exits_since(baselines[i], now[i]);
    if (exits > 0) {
      return units[i] + " exited " + std::to_string(exits) + (exits == 1 ? " time" : " times") +
             " in " + std::to_string(windows.proof_seconds) + " s";
    }
  }
  return std::nullopt;
}
