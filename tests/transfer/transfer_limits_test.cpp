#include "transfer/transfer_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "transfer/program_bounds.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TransferDeadline, GrowsWithTheSizeUpToTheLargestProgramsAndNoFurther) {
  // 120 s and a second for every 8 KiB of 256 MiB, the size limit.
  const seconds largest_programs{120 + 256 * 1024 / 8};
  struct Case {
    const char* name;
    curl_off_t size;
    seconds deadline;
  };
  const Case cases[] = {
      {"no size", 0, seconds{120}},
      {"a size below 0", -1, seconds{120}},
      {"30 MiB", 30 * 1024 * 1024, seconds{3960}},
      {"at the limit", program_size_limit(), largest_programs},
      {"one byte beyond", program_size_limit() + 1, largest_programs},
      {"near 10^14 bytes", 100'000'000'000'000, largest_programs},
      {"the most curl_off_t holds", std::numeric_limits<curl_off_t>::max(), largest_programs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_deadline(c.size), c.deadline) << c.name;
  }
}

TEST(TransferDeadline, ATryGetsWhatIsLeftOfItsTransfersDeadlineAndNeverNoTimeOut) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  struct Case {
    const char* name;
    Clock::time_point deadline;
    milliseconds left;
  };
  const Case cases[] = {
      {"the first try of a text", now + transfer_deadline(1024 * 1024), seconds{248}},
      {"a later try, 100 s on", now + seconds{148}, seconds{148}},
      {"a millisecond and a half left", now + std::chrono::microseconds{1500}, milliseconds{1}},
      {"the deadline now", now, milliseconds{1}},
      {"the deadline past", now - seconds{5}, milliseconds{1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_left(c.deadline, now), c.left) << c.name;
  }
}
