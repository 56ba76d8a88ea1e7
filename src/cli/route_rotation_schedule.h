#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "session/route_table.h"

namespace tarnwick::cli {

/// The routes a `--rotate-every` timer rotates now, and when it looks again.
struct DueRoutes {
  std::vector<std::string> now;                ///< their names, in the table's order
  std::chrono::steady_clock::time_point next;  ///< when the next of the others falls due, at most `every` on
};

/// A route falls due `every` after its current session began, or after the last timed attempt
/// (in `tried`, by name) when that came later: a failed rotation leaves the session as it was,
/// and is not tried again at once.
DueRoutes dueRoutes(const std::vector<session::RouteTable::OpenRoute>& open,
                    const std::map<std::string, std::chrono::steady_clock::time_point>& tried,
                    std::chrono::steady_clock::duration every, std::chrono::steady_clock::time_point now);

}  // namespace tarnwick::cli
