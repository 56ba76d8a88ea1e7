/*
 * Checks parseRFC3339 on zones, fractions and lower-case separators, and its refusal of malformed
 * or impossible dates. The epoch helper reduces each parse to the duration's count, or -1 on
 * failure.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

std::int64_t epoch(std::string_view text) {
  auto parsed = parseRFC3339(text);
  return parsed ? parsed->time_since_epoch().count() : -1;
}

TEST(ParseRFC3339, ReadsZonesAndFractions) {
  EXPECT_EQ(epoch("1970-01-01T00:00:00Z"), 0);
  // Noon UTC on a leap day; the next three lines name the same instant.
  EXPECT_EQ(epoch("2024-02-29T12:00:00Z"), 1709208000);
  // A fraction of a second does not change the count, and offsets with minutes apply in full.
  EXPECT_EQ(epoch("2024-02-29T14:30:00.123456+02:30"), 1709208000);
  EXPECT_EQ(epoch("2024-02-29T09:00:00-03:00"), 1709208000);
  EXPECT_EQ(epoch("2024-02-29t12:00:00z"), 1709208000);
}

TEST(ParseRFC3339, RefusesWhatIsNotOne) {
  // Refused: a date alone, no zone, 29 February in a non-leap year, a space separator, an empty
  // fraction, an offset without a colon, trailing text, and month 13.
  for (std::string_view text : {"", "2024-02-29", "2024-02-29T12:00:00", "2023-02-29T12:00:00Z",
                                "2024-02-29 12:00:00Z", "2024-02-29T12:00:00.Z", "2024-02-29T12:00:00+0200",
                                "2024-02-29T12:00:00Zjunk", "2024-13-01T00:00:00Z"}) {
    EXPECT_FALSE(parseRFC3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tarnwick
