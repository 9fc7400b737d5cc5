#include "setup/user_manager/unit_proof.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "install/layout.h"
#include "setup/user_manager/systemctl_query.h"
#include "setup/user_manager/unit_exits.h"

namespace {

using Clock = std::chrono::steady_clock;

// Often enough to see a unit that is active for a moment between two starts.
constexpr std::chrono::milliseconds poll_interval{200};

const std::vector<std::string> units = {application_unit, updater_unit};

CleanExit clean_exit_of(const std::string& unit) {
  return unit == updater_unit ? CleanExit::proves : CleanExit::fails;
}

std::string unreachable() {
  return units[0] + ", " + units[1] + ": the user manager cannot be reached";
}

// Each unit as it was first seen started; empty for one that has not been.
using Baselines = std::vector<UnitProperties>;

std::string exited_line(const std::string& unit, long long exits, int seconds) {
  return unit + " exited " + std::to_string(exits) + (exits == 1 ? " time" : " times") + " in " +
         std::to_string(seconds) + " s";
}

// A unit never seen running: one that kept exiting, or one still starting.
std::string not_started_line(const std::string& unit, const UnitProperties& first,
                             const UnitProperties& now, int seconds) {
  const long long exits = exits_between(first, now);
  if (exits > 0) {
    return exited_line(unit, exits, seconds);
  }
  return unit + " did not become active in " + std::to_string(seconds) + " s";
}

// Waits for each unit to be seen started; what the first unit that was not
// did, or nothing with every baseline taken.
std::optional<std::string> wait_for_start(const ProofWindows& windows, Baselines& baselines) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(windows.start_seconds);
  std::vector<UnitProperties> first;
  for (;;) {
    const std::vector<UnitProperties> now = unit_properties(units, exit_properties);
    if (now.empty()) {
      return unreachable();
    }
    if (first.empty()) {
      first = now;
    }
    bool all_seen = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (baselines[i].empty() && has_started(now[i], clean_exit_of(units[i]))) {
        baselines[i] = now[i];
      }
      if (baselines[i].empty() && has_given_up(now[i])) {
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
  const std::vector<UnitProperties> now = unit_properties(units, exit_properties);
  if (now.empty()) {
    return unreachable();
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const long long exits = exits_in_proof(baselines[i], now[i], clean_exit_of(units[i]));
    if (exits > 0) {
      return exited_line(units[i], exits, windows.proof_seconds);
    }
  }
  return std::nullopt;
}
