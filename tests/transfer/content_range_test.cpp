/*
 * Checks how Content-Range values are parsed and which whole sizes are refused as too large for a
 * program. Each test runs a table of cases in one loop and streams the row's value or name, so a
 * failure tells which row it came from.
 */
#include "transfer/content_range.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "transfer/program_bounds.h"

namespace {

constexpr curl_off_t largest = std::numeric_limits<curl_off_t>::max();

struct Stated {
  const char* value;
  std::optional<ContentRange> range;
};

}  // namespace

TEST(ContentRange, ReadsTheFirstByteAndTheWholeSizeAndNothingFromAnythingElse) {
  // A whole size too large for curl_off_t is clamped to the largest value rather than rejected, so
  // the size check can still refuse it. An unknown size or range, a wrong separator, a trailing
  // space or a missing size gives no range at all.
  const Stated cases[] = {
      {"bytes 1000-262143/262144", ContentRange{1000, 262143, 262144}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 70000-99999/99999999999999999999999", ContentRange{70000, 99999, largest}},
      {"bytes 0-9/*", std::nullopt},
      {"bytes */262144", std::nullopt},
      {"bytes=0-9/10", std::nullopt},
      {"bytes 0-9/10 ", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"", std::nullopt},
  };
  for (const Stated& c : cases) {
    const auto range = parse_content_range(c.value);
    // Ends the test on a mismatch, so c.range holds a value wherever it is dereferenced below.
    ASSERT_EQ(range.has_value(), c.range.has_value()) << c.value;
    if (range) {
      EXPECT_EQ(range->first, c.range->first) << c.value;
      EXPECT_EQ(range->last, c.range->last) << c.value;
      EXPECT_EQ(range->whole, c.range->whole) << c.value;
    }
  }
}

TEST(ContentRange, AWholeSizeBeyondTheProgramSizeLimitIsRefusedWithTheLimitsText) {
  struct Case {
    const char* name;
    curl_off_t whole;
    bool refused;
  };
  const Case cases[] = {
      {"in bounds", 256 * 1024, false},
      {"at the bound", program_size_limit(), false},
      {"one byte beyond", program_size_limit() + 1, true},
      {"near 10^14 bytes, where the deadline overflowed", 100'000'000'000'000, true},
      {"more than curl_off_t holds", largest, true},
  };
  for (const Case& c : cases) {
    // An empty text means accepted, and the limit itself is still accepted.
    EXPECT_EQ(whole_size_refusal(c.whole), c.refused ? size_limit_text() : "") << c.name;
  }
  EXPECT_EQ(size_limit_text(), "larger than 256 MiB, the most a program may be");
}
