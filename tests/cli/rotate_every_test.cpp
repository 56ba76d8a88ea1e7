/*
 * Pins the --rotate-every syntax: whole numbers, each followed by h, m or s, that add up to a
 * positive number of seconds, with every failure reported in one fixed message.
 */
#include "cli/rotate_every.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;

TEST(ParseRotateEvery, WholeUnitsOfHoursMinutesAndSeconds) {
  struct Case {
    const char* text;
    std::chrono::seconds period;
  };
  // Units add up: 1h30m is 3600 + 1800 = 5400 seconds.
  for (const Case& c : {Case{"90s", 90s}, Case{"10m", 600s}, Case{"1h", 3600s}, Case{"1h30m", 5400s},
                        Case{"1m1s", 61s}, Case{"1s", 1s}}) {
    Result<std::chrono::seconds> parsed = parseRotateEvery(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.period) << c.text;
  }
  // Rejected inputs: empty text, zero totals, a missing number or unit, unknown or uppercase
  // units, fractions, signs, surrounding spaces and oversized values; 9000h (32,400,000 s) is
  // refused, so the upper limit lies at or below that.
  for (const char* bad : {"", "0s", "0h0m", "90", "s", "5x", "1.5m", "-1m", " 1m", "1m ", "1M",
                          "99999999999999999999s", "9000h"}) {
    Result<std::chrono::seconds> parsed = parseRotateEvery(bad);
    ASSERT_FALSE(parsed) << bad;
    // Every rejection gets the same text, whatever the reason.
    EXPECT_EQ(parsed.error().text(),
              "invalid --rotate-every \"" + std::string(bad) + "\": use a duration such as 90s, 10m or 1h");
  }
}

}  // namespace
}  // namespace tarnwick::cli
