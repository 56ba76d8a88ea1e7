/*
 * Checks formatUptime's compact form with no spaces: seconds alone under a minute, inner zero
 * units kept, and hours not rolled into days, so 90061 seconds gives 25h1m1s.
 */
#include "control/uptime.h"

#include <gtest/gtest.h>

namespace tarnwick::control {
namespace {

TEST(Uptime, LargestUnitFirstInnerZerosWritten) {
  struct Case {
    long long seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "0s"}, Case{45, "45s"}, Case{60, "1m0s"}, Case{125, "2m5s"}, Case{180, "3m0s"},
                        Case{3600, "1h0m0s"}, Case{3725, "1h2m5s"}, Case{90061, "25h1m1s"}}) {
    EXPECT_EQ(formatUptime(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace tarnwick::control
