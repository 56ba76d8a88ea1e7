/*
 * Checks dueRoutes with a two-second period against a fixed instant. A route falls due a period
 * after the later of its session's start and its last try. A try made before the session began is
 * ignored. `next` is the earliest such moment among routes not yet due, or a full period on when
 * there are none.
 */
#include "cli/route_rotation_schedule.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RouteRotationSchedule, EachRouteFallsDueAPeriodAfterItsSessionBeganOrItsLastTry) {
  // The clock's epoch plus an hour, so every `now - ...` below stays after the epoch.
  const Clock::time_point now = Clock::time_point() + 1h;
  struct Case {
    const char* what;
    std::vector<session::RouteTable::OpenRoute> open;
    std::map<std::string, Clock::time_point> tried;
    std::vector<std::string> due;
    Clock::duration nextIn;
  };
  // Last case traced: country-de began 3s ago, so it fell due 1s ago and is listed now. Country-fr
  // falls due 1500ms from now and country-jp 500ms from now, so the soonest gives nextIn 500ms.
  const std::vector<Case> cases = {
      {"no routes: a period on", {}, {}, {}, 2s},
      {"opened a second ago: not yet", {{"country-de", "s1", now - 1s}}, {}, {}, 1s},
      {"a period old: now", {{"country-de", "s1", now - 2s}}, {}, {"country-de"}, 2s},
      {"tried and failed a second ago", {{"country-de", "s1", now - 5s}}, {{"country-de", now - 1s}}, {}, 1s},
      {"a try before the session began counts for nothing",
       {{"country-de", "s2", now - 2s}},
       {{"country-de", now - 3s}},
       {"country-de"},
       2s},
      {"the due ones now, the soonest of the others next",
       {{"country-de", "s1", now - 3s},
        {"country-fr", "s2", now - 500ms},
        {"country-jp", "s3", now - 1500ms}},
       {},
       {"country-de"},
       500ms},
  };
  for (const Case& c : cases) {
    const DueRoutes due = dueRoutes(c.open, c.tried, 2s, now);
    EXPECT_EQ(due.now, c.due) << c.what;
    // The test checks `next` as an offset from `now`, so a due route never sets it.
    EXPECT_EQ(due.next - now, c.nextIn) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::cli
