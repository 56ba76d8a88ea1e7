#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/json_codec.h"
#include "api/records.h"
#include "cli/command_tree.h"
#include "common/error.h"
#include "meter/meter.h"
#include "session/route_table.h"

namespace tarnwick::cli {

/// --route-idle and --max-routes as given.
struct RouteFlags {
  std::string idle = "5m";
  std::string maxRoutes = "8";
};

/// The checked values of RouteFlags.
struct RouteLimits {
  std::chrono::seconds idle{300};
  int maxRoutes = 8;
};

/// Checks both flags; a bad value gives a one-line error naming the flag.
Result<RouteLimits> parseRouteLimits(const RouteFlags& flags);

/// Adds --route-idle and --max-routes to a command.
void addRouteFlags(CLI::App& command, RouteFlags& flags);

/// The routes of a proxy whose own session is asked for with `place` and started with
/// `start` (its byte cap and pool meter included): every route keeps the cap over the pool.
/// `onCapReached` runs (on a proxy thread) when a route finds the cap reached.
std::shared_ptr<session::RouteTable> newRouteTable(const api::Client& client, const api::SessionCreateRequest& place,
                                                   const session::StartOptions& start, const RouteLimits& limits,
                                                   bool spendCapped, std::function<void()> onCapReached);

/// The sum of a session's end record and every route's figures (over their rotations).
api::SessionEndResponse withRoutes(api::SessionEndResponse own, const std::vector<session::RouteFigures>& routes);

/// The routes as a JSON array (empty when there are none).
api::Json routesJson(const std::vector<session::RouteFigures>& routes);

}  // namespace tarnwick::cli
