/*
 * Feeds made-up unit readings to the functions that judge a service after a start. Small builders
 * produce the property maps for the states a unit passes through, and the tables pair an earlier
 * reading with a later one, or judge a single one. exits_in_proof counts against a process already
 * seen running, exits_between counts before a start has succeeded, and has_started and
 * has_given_up judge one reading. CleanExit decides whether an exit with status 0 is held against
 * the service.
 */
#include "setup/user_manager/unit_exits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Readings as `systemctl show -p` gives them for a service of the kinds the
// installer writes: Type=simple, Restart=always.

// ExecMainCode's si_code: exit() called, or ended by a signal.
constexpr char called_exit[] = "1";
constexpr char killed[] = "2";

// Numbers are turned into text because the maps hold strings. The last three entries describe a
// main process that has not ended; waiting overwrites them.
UnitProperties reading(const std::string& state, const std::string& sub_state, int restarts,
                       int main_pid, int exec_main_pid) {
  return {{"ActiveState", state},
          {"SubState", sub_state},
          {"NRestarts", std::to_string(restarts)},
          {"MainPID", std::to_string(main_pid)},
          {"ExecMainPID", std::to_string(exec_main_pid)},
          {"ExecMainCode", "0"},
          {"ExecMainStatus", "0"},
          {"Result", "success"}};
}

// While the main process lives, MainPID and ExecMainPID are the same.
UnitProperties running(int pid, int restarts) {
  return reading("active", "running", restarts, pid, pid);
}

// In its ExecStartPre, the application's 4 s wait, with no main process yet.
UnitProperties starting(int restarts) { return reading("activating", "start-pre", restarts, 0, 0); }

// Between two starts, RestartSec long, after the process `pid` ended.
UnitProperties waiting(int pid, int restarts, const char* code, int status,
                       const std::string& result) {
  // MainPID is 0 because nothing runs, while ExecMainPID still names the process that ended. That
  // is how a reading tells whose exit it reports.
  UnitProperties unit = reading("activating", "auto-restart", restarts, 0, pid);
  unit["ExecMainCode"] = code;
  unit["ExecMainStatus"] = std::to_string(status);
  unit["Result"] = result;
  return unit;
}

UnitProperties exited_0(int pid, int restarts) {
  return waiting(pid, restarts, called_exit, 0, "success");
}

// Differs from exited_0 in the two states alone: the process ended just as well, but no next start
// is pending.
UnitProperties stopped_after_exit_0(int pid, int restarts) {
  UnitProperties unit = exited_0(pid, restarts);
  unit["ActiveState"] = "inactive";
  unit["SubState"] = "dead";
  return unit;
}

// The process still has its pid and has not exited, so only the state shows that it is on its way
// out.
UnitProperties stopping(int pid, int restarts) {
  return reading("deactivating", "stop-sigterm", restarts, pid, pid);
}

// Failed for good: the last exit is recorded, but no restart followed it, so NRestarts does not
// include it.
UnitProperties given_up(int pid, int restarts) {
  UnitProperties unit = waiting(pid, restarts, called_exit, 3, "exit-code");
  unit["ActiveState"] = "failed";
  unit["SubState"] = "failed";
  return unit;
}

struct ProofRow {
  const char* name;
  UnitProperties baseline;
  UnitProperties now;
  // With fails, an exit with status 0 counts like a crash. With proves, it is accepted from the
  // proved process while the unit waits for its next start.
  CleanExit clean_exit;
  long long exits;
};

class ProofExits : public testing::TestWithParam<ProofRow> {};

struct StartRow {
  const char* name;
  UnitProperties unit;
  CleanExit clean_exit;
  bool started;
};

class StartedOnItsBuild : public testing::TestWithParam<StartRow> {};

struct NotStartedRow {
  const char* name;
  UnitProperties first;
  UnitProperties now;
  long long exits;
};

class ExitsBeforeAStart : public testing::TestWithParam<NotStartedRow> {};

// Shared by the three row types, as each has a name member; the suites pass it as row_name<Row>.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

}  // namespace

TEST_P(ProofExits, CountEveryEndOrNewStartOfTheProvedProcess) {
  const ProofRow& row = GetParam();
  EXPECT_EQ(exits_in_proof(row.baseline, row.now, row.clean_exit), row.exits);
}

// A rise in NRestarts is counted as it stands: 0 to 3 gives 3. A fall means a start by hand, worth
// 1, plus what was counted since: 5 to 2 gives 1 + 2 = 3. Falling from 2 to 0 with a process that
// exited 1 gives 1 + 1 = 2. When the count stays at 0, only the pid going from 100 to 200 reveals
// the new start. With proves, a clean exit of pid 200 adds nothing, but the change from pid 100
// still costs 1.
INSTANTIATE_TEST_SUITE_P(
    Readings, ProofExits,
    testing::Values(
        ProofRow{"application_steady", running(100, 0), running(100, 0), CleanExit::fails, 0},
        ProofRow{"application_steady_after_earlier_restarts", running(100, 2), running(100, 2),
                 CleanExit::fails, 0},
        ProofRow{"application_exiting_0_fails", running(100, 0), exited_0(100, 0), CleanExit::fails,
                 1},
        ProofRow{"application_restarted_three_times", running(100, 0), running(400, 3),
                 CleanExit::fails, 3},
        // A start by hand sets NRestarts back to 0: the count falls.
        ProofRow{"restart_by_hand_after_earlier_restarts", running(100, 2), running(200, 0),
                 CleanExit::fails, 1},
        ProofRow{"restart_by_hand_then_two_automatic_ones", running(100, 5), running(300, 2),
                 CleanExit::fails, 3},
        ProofRow{"restart_by_hand_then_a_crash", running(100, 2),
                 waiting(200, 0, called_exit, 1, "exit-code"), CleanExit::fails, 2},
        ProofRow{"restart_by_hand_still_in_its_start_delay", running(100, 1), starting(0),
                 CleanExit::fails, 1},
        ProofRow{"restart_by_hand_of_a_unit_never_restarted", running(100, 0), running(200, 0),
                 CleanExit::fails, 1},
        ProofRow{"stopped", running(100, 0), stopped_after_exit_0(100, 0), CleanExit::fails, 1},
        ProofRow{"stopping", running(100, 0), stopping(100, 0), CleanExit::fails, 1},
        ProofRow{"updater_steady", running(100, 0), running(100, 0), CleanExit::proves, 0},
        ProofRow{"updater_exiting_0_proves", running(100, 0), exited_0(100, 0), CleanExit::proves,
                 0},
        ProofRow{"updater_exiting_0_after_earlier_restarts_proves", running(100, 1),
                 exited_0(100, 1), CleanExit::proves, 0},
        ProofRow{"updater_exiting_1", running(100, 0), waiting(100, 0, called_exit, 1, "exit-code"),
                 CleanExit::proves, 1},
        // systemd counts SIGTERM as clean: Result alone would prove it.
        ProofRow{"updater_ended_by_sigterm", running(100, 0),
                 waiting(100, 0, killed, 15, "success"), CleanExit::proves, 1},
        ProofRow{"updater_killed", running(100, 0), waiting(100, 0, killed, 9, "signal"),
                 CleanExit::proves, 1},
        ProofRow{"updater_restarted_by_hand_then_exiting_0", running(100, 0), exited_0(200, 0),
                 CleanExit::proves, 1},
        ProofRow{"updater_stopped_after_exiting_0", running(100, 0), stopped_after_exit_0(100, 0),
                 CleanExit::proves, 1},
        ProofRow{"updater_seen_exited_0_still_waiting", exited_0(100, 0), exited_0(100, 0),
                 CleanExit::proves, 0},
        ProofRow{"updater_seen_exited_0_then_started_by_hand", exited_0(100, 0), running(200, 0),
                 CleanExit::proves, 1}),
    row_name<ProofRow>);

// A start delay does not count as started, even though the unit is already activating.
TEST_P(StartedOnItsBuild, OnlyByRunningOrWhereItProvesByExiting0) {
  const StartRow& row = GetParam();
  EXPECT_EQ(has_started(row.unit, row.clean_exit), row.started);
}

// The SIGTERM row has Result "success" and must still be refused, so the decision needs
// ExecMainCode too. A stopped updater is refused although its last exit was 0, because the unit is
// no longer waiting for its next start.
INSTANTIATE_TEST_SUITE_P(
    Readings, StartedOnItsBuild,
    testing::Values(StartRow{"application_running", running(100, 0), CleanExit::fails, true},
                    StartRow{"application_exited_0", exited_0(100, 0), CleanExit::fails, false},
                    StartRow{"application_in_its_start_delay", starting(0), CleanExit::fails,
                             false},
                    StartRow{"updater_running", running(100, 0), CleanExit::proves, true},
                    StartRow{"updater_exited_0", exited_0(100, 0), CleanExit::proves, true},
                    StartRow{"updater_exited_1", waiting(100, 0, called_exit, 1, "exit-code"),
                             CleanExit::proves, false},
                    StartRow{"updater_ended_by_sigterm", waiting(100, 0, killed, 15, "success"),
                             CleanExit::proves, false},
                    StartRow{"updater_stopped_after_exiting_0", stopped_after_exit_0(100, 0),
                             CleanExit::proves, false}),
    row_name<StartRow>);

// No running process serves as baseline here, so the count rests on the restarts between the
// readings and on an exit not yet followed by one.
TEST_P(ExitsBeforeAStart, CountTheRestartsAndAnExitWaitingForTheNext) {
  const NotStartedRow& row = GetParam();
  EXPECT_EQ(exits_between(row.first, row.now), row.exits);
}

// Two restarts and a new start under way give 2 - 0 = 2. An exit still waiting for its restart
// gives 0 + 1 = 1. A unit that gave up after 4 restarts gives 4 + 1 = 5, the last exit having had
// no restart to count it.
INSTANTIATE_TEST_SUITE_P(
    Readings, ExitsBeforeAStart,
    testing::Values(
        NotStartedRow{"still_in_its_start_delay", starting(0), starting(0), 0},
        NotStartedRow{"restarted_twice_and_starting_again", starting(0), starting(2), 2},
        NotStartedRow{"exited_and_waiting", starting(0),
                      waiting(100, 0, called_exit, 3, "exit-code"), 1},
        NotStartedRow{"given_up_after_four_restarts", starting(0), given_up(100, 4), 5}),
    row_name<NotStartedRow>);

// The second reading has the same exit status 3 as the first but will be started again, and the
// third ended without failing.
TEST(GivenUp, IsAFailedUnitAlone) {
  EXPECT_TRUE(has_given_up(given_up(100, 4)));
  EXPECT_FALSE(has_given_up(waiting(100, 0, called_exit, 3, "exit-code")));
  EXPECT_FALSE(has_given_up(stopped_after_exit_0(100, 0)));
}
