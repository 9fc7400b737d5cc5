#include "setup/user_manager/unit_proof.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "install/layout.h"
#include "setup/user_manager/systemctl_query.h"

namespace {

using Clock = std::chrono::steady_clock;

// Often enough to see a unit that is active for a moment between two starts.
constexpr std::chrono::milliseconds poll_interval{200};
constexpr char watched[] = "ActiveState,SubState,NRestarts,MainPID";

const std::vector<std::string> units = {application_unit, updater_unit};

std::string value(const UnitProperties& unit, const char* property) {
  const auto found = unit.find(property);
  return found == unit.end() ? "" : found->second;
}

bool runs(const UnitProperties& unit) {
  return value(unit, "ActiveState") == "active" && value(unit, "MainPID") != "0" &&
         !value(unit, "MainPID").empty();
}

// Its main process has exited and nothing runs: waiting for its next start,
// or given up.
bool has_exited(const UnitProperties& unit) {
  const std::string state = value(unit, "ActiveState");
  const std::string sub_state = value(unit, "SubState");
  return state == "failed" || state == "inactive" || sub_state == "auto-restart";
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

std::string exited_line(const std::string& unit, long long exits, int seconds) {
  return unit + " exited " + std::to_string(exits) + (exits == 1 ? " time" : " times") + " in " +
         std::to_string(seconds) + " s";
}

// A restart count only grows once the restart begins; a unit waiting for
// its next start has exited all the same.
long long exits_since(const UnitProperties& before, const UnitProperties& now) {
  return restart_count(now) - restart_count(before) + (has_exited(now) ? 1 : 0);
}

// A unit never seen running: one that kept exiting, or one still starting.
std::string not_started_line(const std::string& unit, const UnitProperties& first,
                             const UnitProperties& now, int seconds) {
  const long long exits = exits_since(first, now);
  if (exits > 0) {
    return exited_line(unit, exits, seconds);
  }
  return unit + " did not become active in " + std::to_string(seconds) + " s";
}

// Waits for each unit to be seen running; what the first unit that was not
// did, or nothing with every baseline taken.
std::optional<std::string> wait_for_start(const ProofWindows& windows, Baselines& baselines) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(windows.start_seconds);
  std::vector<UnitProperties> first;
  for (;;) {
    const std::vector<UnitProperties> now = unit_properties(units, watched);
    if (now.empty()) {
      return unreachable();
    }
    if (first.empty()) {
      first = now;
    }
    bool all_seen = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (baselines[i].empty() && runs(now[i])) {
        baselines[i] = now[i];
      }
      // Given up: it will not start again by itself.
      if (baselines[i].empty() && value(now[i], "ActiveState") == "failed") {
        return not_started_line(units[i], first[i], now[i], windows.start_seconds);
      }
      all_seen = all_seen && !baselines[i].empty();
    }
    if (all_seen) {
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (baselines[i].empty()) {
          return not_started_line(units[i], first[i], now[i], windows.start_seconds);
        }
      }
    }
    std::this_thread::sleep_for(poll_interval);
  }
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
    long long exits = exits_since(baselines[i], now[i]);
    // Started again by someone, or stopped: not the process that was proved.
    if (exits == 0 &&
        (!runs(now[i]) || value(now[i], "MainPID") != value(baselines[i], "MainPID"))) {
      exits = 1;
    }
    if (exits > 0) {
      return exited_line(units[i], exits, windows.proof_seconds);
    }
  }
  return std::nullopt;
}
