#include "transfer/retry_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using std::chrono::milliseconds;

namespace {

struct Cause {
  const char* name;
  TryEnd end;
  bool transient;
};

const Cause causes[] = {
    {"connection reset", {CURLE_RECV_ERROR, 200, true}, true},
    {"send failed", {CURLE_SEND_ERROR, 0, true}, true},
    {"ended short", {CURLE_PARTIAL_FILE, 200, true}, true},
    {"closed before an answer", {CURLE_GOT_NOTHING, 0, true}, true},
    {"below the floor once connected", {CURLE_OPERATION_TIMEDOUT, 200, true}, true},
    {"service unavailable", {CURLE_OK, 503, true}, true},
    {"internal error", {CURLE_OK, 500, true}, true},
    {"complete", {CURLE_OK, 200, true}, false},
    {"not found", {CURLE_OK, 404, true}, false},
    {"forbidden", {CURLE_OK, 403, true}, false},
    {"redirect", {CURLE_OK, 302, true}, false},
    {"refused connection", {CURLE_COULDNT_CONNECT, 0, false}, false},
    {"no such host", {CURLE_COULDNT_RESOLVE_HOST, 0, false}, false},
    {"certificate refused", {CURLE_PEER_FAILED_VERIFICATION, 0, true}, false},
    {"handshake failed", {CURLE_SSL_CONNECT_ERROR, 0, true}, false},
    {"disk full or refused body", {CURLE_WRITE_ERROR, 200, true}, false},
    {"deadline passed", {CURLE_ABORTED_BY_CALLBACK, 200, true}, false},
    {"no connection in time", {CURLE_OPERATION_TIMEDOUT, 0, false}, false},
};

// The waits a schedule gives for a run of tries, each bringing bytes or not;
// nothing where it gives up.
std::vector<std::optional<milliseconds>> waits_for(const std::vector<bool>& gains) {
  RetrySchedule schedule;
  std::vector<std::optional<milliseconds>> waits;
  for (const bool gained : gains) {
    waits.push_back(schedule.next_wait(gained));
  }
  return waits;
}

}  // namespace

TEST(RetryScheduleTest, OnlyAccidentsOfTheLinkOrTheServerAreTransient) {
  for (const Cause& cause : causes) {
    EXPECT_EQ(transient(cause.end), cause.transient) << cause.name;
  }
}

TEST(RetryScheduleTest, WaitsGrowWhileTriesBringNothingAndGiveUpAfterThree) {
  const std::vector<std::optional<milliseconds>> expected = {milliseconds(1000), milliseconds(2000),
                                                             milliseconds(4000), std::nullopt};
  EXPECT_EQ(waits_for({false, false, false, false}), expected);
}

TEST(RetryScheduleTest, ATryThatBroughtBytesStartsTheWaitsAgain) {
  const std::vector<std::optional<milliseconds>> expected = {
      milliseconds(500),  milliseconds(1000), milliseconds(2000), milliseconds(500),
      milliseconds(1000), milliseconds(2000), milliseconds(4000), std::nullopt};
  EXPECT_EQ(waits_for({true, false, false, true, false, false, false, false}), expected);
}

TEST(RetryScheduleTest, ALinkThatKeepsBringingBytesIsStillTriedABoundedNumberOfTimes) {
  RetrySchedule schedule;
  int retries = 0;
  while (schedule.next_wait(true) && retries <= RetrySchedule::most_retries) {
    ++retries;
  }
  EXPECT_EQ(retries, RetrySchedule::most_retries);
  EXPECT_EQ(schedule.retries(), RetrySchedule::most_retries);
}
