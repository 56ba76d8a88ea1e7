/*
 * Checks RFC 3339 parsing, where differing offsets and fractions name one instant, and the compact
 * age text sessionDuration makes from a start time. Ages truncate to whole units: seconds under a
 * minute, minutes under an hour, then hours with minutes. Negative ages show as zero, and an
 * unparseable start shows "?".
 */
#include "cli/session_duration.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::cli {
namespace {

using namespace std::chrono;

TEST(ParseRFC3339, OffsetsAndFractionsNameTheSameInstant) {
  const auto utc = parseRFC3339("2025-03-04T09:20:30Z");
  ASSERT_TRUE(utc);
  // 09:20:30 UTC on 4 March 2025, built from calendar types, so the parser is checked
  // independently.
  EXPECT_EQ(utc->time_since_epoch(), sys_days(2025y / March / 4).time_since_epoch() + 9h + 20min + 30s);
  EXPECT_EQ(parseRFC3339("2025-03-04T10:20:30+01:00"), utc);
  EXPECT_EQ(parseRFC3339("2025-03-04T04:50:30-04:30"), utc);
  EXPECT_EQ(parseRFC3339("2025-03-04T09:20:30.250Z"), *utc + 250ms);
  // Refused: no zone, no time, a space for "T", 30 February, hour 25, an offset without a colon,
  // trailing text, and a dot with no digits.
  for (const char* bad : {"", "yesterday", "2025-03-04", "2025-03-04T09:20:30", "2025-03-04 09:20:30Z",
                          "2025-02-30T09:20:30Z", "2025-03-04T25:20:30Z", "2025-03-04T09:20:30+0100",
                          "2025-03-04T09:20:30Zjunk", "2025-03-04T09:20:30.Z"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

TEST(SessionDuration, SecondsMinutesHoursTruncated) {
  const auto start = *parseRFC3339("2025-03-04T10:20:30+01:00");
  struct Case {
    system_clock::duration elapsed;
    const char* age;
  };
  // 59.9s truncates to 59s and 3599s to 59m. From one hour on, minutes are always shown ("1h0m"),
  // and seconds are dropped.
  const Case cases[] = {
      {0s, "0s"},       {59900ms, "59s"}, {60s, "1m"},         {61s, "1m"},
      {3599s, "59m"},   {1h, "1h0m"},     {3h + 5min + 59s, "3h5m"}, {50h + 59min, "50h59m"},
      {-30s, "0s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sessionDuration("2025-03-04T10:20:30+01:00", start + c.elapsed), c.age) << c.age;
  }
  // The second argument defaults to an unshown current time; here the start itself cannot be
  // parsed.
  EXPECT_EQ(sessionDuration("not a time"), "?");
}

}  // namespace
}  // namespace tarnwick::cli
