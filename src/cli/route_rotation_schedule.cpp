/*
 * Picks the open routes due for timed rotation and the earliest due time among the rest, which
 * becomes next.
 */
#include "cli/route_rotation_schedule.h"

#include <algorithm>

namespace tarnwick::cli {

DueRoutes dueRoutes(const std::vector<session::RouteTable::OpenRoute>& open,
                    const std::map<std::string, std::chrono::steady_clock::time_point>& tried,
                    std::chrono::steady_clock::duration every, std::chrono::steady_clock::time_point now) {
  DueRoutes due{.now = {}, .next = now + every};
  for (const session::RouteTable::OpenRoute& route : open) {
    auto from = route.since;
    // Example: every=10m, session began 12m ago, last attempt 3m ago: from is 3m ago, so the route
    // falls due 7m from now, not now.
    if (auto attempt = tried.find(route.name); attempt != tried.end()) from = std::max(from, attempt->second);
    const auto at = from + every;
    if (at <= now) {
      due.now.push_back(route.name);
    } else {
      due.next = std::min(due.next, at);
    }
  }
  return due;
}

}  // namespace tarnwick::cli
