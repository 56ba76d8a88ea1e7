/*
 * Checks that a rotation report encodes to one newline-terminated JSON line and decodes back to an
 * equal report for every outcome, and that malformed lines are rejected.
 */
#include "cli/proxy_rotation.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(RotationReport, TravelsAsOneJSONLine) {
  for (RotationOutcome outcome :
       {RotationOutcome::Rotated, RotationOutcome::NoOtherIPs, RotationOutcome::SessionExpired,
        RotationOutcome::Failed, RotationOutcome::NoExitIP, RotationOutcome::Busy}) {
    // One string holds a newline and both kinds of quote, so encoding has to escape them to keep
    // the report on one line.
    const RotationReport report{outcome, "s1", "198.51.100.1", "s2\n'\"", "198.51.100.2", "No other IPs."};
    const std::string line = encodeRotationReport(report);
    // The only newline is the terminator at the very end.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    Result<RotationReport> decoded = decodeRotationReport(line);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, report);
  }
  // Empty text, a non-object, an unknown outcome name and a numeric outcome all fail, so outcomes
  // travel as names.
  for (const char* bad : {"", "[]", "{\"outcome\":\"sideways\"}", "{\"outcome\":3}"}) {
    EXPECT_FALSE(decodeRotationReport(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnwick::cli
