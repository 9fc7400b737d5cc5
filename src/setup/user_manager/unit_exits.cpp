#include "setup/user_manager/unit_exits.h"

#include <exception>
#include <string>

namespace {

// The si_code systemd reports in ExecMainCode for a process that called
// exit(), rather than one a signal ended.
constexpr char exited_code[] = "1";

std::string value(const UnitProperties& unit, const char* property) {
  const auto found = unit.find(property);
  return found == unit.end() ? "" : found->second;
}

bool runs(const UnitProperties& unit) {
  const std::string main_pid = value(unit, "MainPID");
  return value(unit, "ActiveState") == "active" && !main_pid.empty() && main_pid != "0";
}

// Its main process has exited and nothing runs: waiting for its next start,
// or given up.
bool has_exited(const UnitProperties& unit) {
  const std::string state = value(unit, "ActiveState");
  return state == "failed" || state == "inactive" || value(unit, "SubState") == "auto-restart";
}

long long restart_count(const UnitProperties& unit) {
  try {
    return std::stoll(value(unit, "NRestarts"));
  } catch (const std::exception&) {
    return 0;
  }
}

// A start by hand sets NRestarts back to 0 and the count starts anew: a count
// that fell means that start and every automatic one since.
long long restarts_between(const UnitProperties& before, const UnitProperties& now) {
  const long long difference = restart_count(now) - restart_count(before);
  return difference >= 0 ? difference : restart_count(now) + 1;
}

}  // namespace

// A signal systemd counts as clean (SIGTERM) still leaves Result "success",
// hence the code and status too.
bool exited_cleanly(const UnitProperties& unit) {
  return value(unit, "SubState") == "auto-restart" && value(unit, "Result") == "success" &&
         value(unit, "ExecMainCode") == exited_code && value(unit, "ExecMainStatus") == "0";
}

bool has_started(const UnitProperties& unit, CleanExit clean_exit) {
  return runs(unit) || (clean_exit == CleanExit::proves && exited_cleanly(unit));
}

bool has_given_up(const UnitProperties& unit) { return value(unit, "ActiveState") == "failed"; }

long long exits_between(const UnitProperties& before, const UnitProperties& now) {
  // The count only grows once the restart begins; a unit waiting for its
  // next start has exited all the same.
  const long long exits = restarts_between(before, now) + (has_exited(now) ? 1 : 0);
  // However the counts came out, another main process is another start.
  if (exits == 0 && value(now, "MainPID") != value(before, "MainPID")) {
    return 1;
  }
  return exits;
}

long long exits_in_proof(const UnitProperties& baseline, const UnitProperties& now,
                         CleanExit clean_exit) {
  // ExecMainPID stays after the process ended: the clean exit is the
  // baseline's own process, not one started by hand meanwhile.
  if (clean_exit == CleanExit::proves && exited_cleanly(now) &&
      value(now, "ExecMainPID") == value(baseline, "ExecMainPID") &&
      restart_count(now) == restart_count(baseline)) {
    return 0;
  }
  const long long exits = exits_between(baseline, now);
  return exits == 0 && !runs(now) ? 1 : exits;
}
