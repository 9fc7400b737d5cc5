/*
 * Checks the text that progress_line builds from bytes and seconds, and how ProgressMeter limits
 * when such a line is given out. The meter tests never wait: they pass report() time points
 * computed from one stored begin, so the results depend on exact milliseconds and not on the speed
 * of the machine. An empty result from report() means that nothing is to be drawn.
 */
#include "setup/command_line/progress_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;
using Clock = ProgressMeter::Clock;

struct LineCase {
  long long received;
  long long total;
  double seconds;
  const char* line;
};

TEST(ProgressLine, ShowsPercentMegabytesOfTheTotalAndTheMeanRate) {
  // A megabyte here is 1,000,000 bytes: 15'000'000 bytes in 2.0 s give 15.0 MB and 7.5 MB/s.
  const LineCase cases[] = {
      {0, 30'000'000, 0.5, "  0%      0.0 / 30.0 MB     0.0 MB/s"},
      {15'000'000, 30'000'000, 2.0, " 50%     15.0 / 30.0 MB     7.5 MB/s"},
      {30'000'000, 30'000'000, 3.0, "100%     30.0 / 30.0 MB    10.0 MB/s"},
      // Rounded down: a transfer short of its last byte is not yet 100%.
      {999'999, 1'000'000, 1.0, " 99%      1.0 / 1.0 MB     1.0 MB/s"},
      {2, 3, 1.0, " 66%      0.0 / 0.0 MB     0.0 MB/s"},
      {1'500'000'000, 2'000'000'000, 10.0, " 75%   1500.0 / 2000.0 MB   150.0 MB/s"},
      // No time has passed yet: no rate rather than an infinite one.
      {1'000'000, 2'000'000, 0.0, " 50%      1.0 / 2.0 MB     0.0 MB/s"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(progress_line(c.received, c.total, c.seconds), c.line)
        << c.received << " of " << c.total << " in " << c.seconds << " s";
  }
}

class Meter : public ::testing::Test {
 protected:
  Meter() { meter.start(begin); }

  // With the total fixed at 1000, a received of 1000 is the report that completes the transfer.
  bool drawn(long long received, milliseconds at) {
    return meter.report(received, 1000, begin + at).has_value();
  }

  const Clock::time_point begin = Clock::now();
  ProgressMeter meter;
};

TEST_F(Meter, DrawsAtMostOncePerInterval) {
  EXPECT_TRUE(drawn(100, milliseconds(5)));
  EXPECT_FALSE(drawn(200, milliseconds(50)));
  // The interval runs from the last drawn report, and refused calls do not extend it: 104 is 99 ms
  // after the draw at 5, while 105 is the full 100 ms.
  EXPECT_FALSE(drawn(300, milliseconds(104)));
  EXPECT_TRUE(drawn(400, milliseconds(105)));
  EXPECT_FALSE(drawn(500, milliseconds(204)));
  EXPECT_TRUE(drawn(600, milliseconds(205)));
}

TEST_F(Meter, AlwaysDrawsTheReportThatCompletesTheTransferOnce) {
  EXPECT_TRUE(drawn(900, milliseconds(5)));
  EXPECT_TRUE(drawn(1000, milliseconds(6)));
  // Completion lets a report through early only once; even at 500 ms, long past the interval, a
  // repeat gives nothing.
  EXPECT_FALSE(drawn(1000, milliseconds(7)));
  EXPECT_FALSE(drawn(1000, milliseconds(500)));
}

TEST_F(Meter, MeasuresTheRateFromTheStartOfTheTransfer) {
  EXPECT_EQ(meter.report(1'000'000, 4'000'000, begin + milliseconds(500)),
            " 25%      1.0 / 4.0 MB     2.0 MB/s");
}

TEST_F(Meter, ANewTransferIsDrawnAtOnceAndMeasuredFromItsOwnStart) {
  EXPECT_TRUE(drawn(1000, milliseconds(5)));
  meter.start(begin + milliseconds(10));
  EXPECT_EQ(meter.report(2'000'000, 4'000'000, begin + milliseconds(1010)),
            " 50%      2.0 / 4.0 MB     2.0 MB/s");
  // Drawn only 1 ms after the previous line, so start() must also have cleared the completed state
  // of the first transfer.
  EXPECT_TRUE(meter.report(4'000'000, 4'000'000, begin + milliseconds(1011)).has_value());
}

}  // namespace
