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
using RouteLimits = session::RouteLimits;

/// Checks both flags; a bad value gives a one-line error naming the flag.
Result<RouteLimits> parseRouteLimits(const RouteFlags& flags);

/// Adds --route-idle and --max-routes to a command.
void addRouteFlags(CLI::App& command, RouteFlags& flags);

using session::newRouteTable;
using session::withRoutes;

/// The routes as a JSON array (empty when there are none).
api::Json routesJson(const std::vector<session::RouteFigures>& routes);

}  // namespace tarnwick::cli
