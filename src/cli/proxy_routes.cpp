/*
 * Turns the --route-idle and --max-routes texts into checked route limits, adds those two flags to
 * a command, and lists route figures as JSON. The idle time goes through the same duration parser
 * as --rotate-every, so the default "5m" becomes 300 seconds and a bad value names --route-idle.
 */
#include "cli/proxy_routes.h"

#include <charconv>

#include "cli/rotate_every.h"

namespace tarnwick::cli {

Result<RouteLimits> parseRouteLimits(const RouteFlags& flags) {
  RouteLimits limits;
  Result<std::chrono::seconds> idle = parseDuration(flags.idle, "--route-idle");
  if (!idle) return fail(idle.error());
  limits.idle = *idle;
  const std::string& text = flags.maxRoutes;
  // The whole text must be an integer from 0 to 64. "8" passes, "8x" leaves end short, and "65"
  // and "-1" fail the range; 0 turns named routes off.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limits.maxRoutes);
  if (error != std::errc() || end != text.data() + text.size() || limits.maxRoutes < 0 || limits.maxRoutes > 64)
    return fail("invalid --max-routes \"" + text + "\": use a number from 0 (no routes) to 64");
  return limits;
}

void addRouteFlags(CLI::App& command, RouteFlags& flags) {
  addStringFlag(command, "--route-idle", flags.idle,
                "End a route named in the proxy user name after this long without connections (default 5m)");
  addStringFlag(command, "--max-routes", flags.maxRoutes,
                "Routes named in the proxy user name open at once, at most (default 8)");
}

api::Json routesJson(const std::vector<session::RouteFigures>& routes) {
  // Starts as an array, so having no routes gives [] rather than null.
  api::Json list = api::Json::array();
  for (const session::RouteFigures& route : routes) {
    list.push_back({{"name", route.name},
                    {"country", route.country},
                    {"city", route.city},
                    {"type", route.type},
                    {"session_id", route.sessionID},
                    {"exit_ip", route.exitIP},
                    {"open", route.open},
                    {"bytes_measured", route.bytesMeasured},
                    {"duration_sec", route.durationSec},
                    {"bytes_total", route.bytesTotal},
                    {"cost_usd", route.costUSD}});
  }
  return list;
}

}  // namespace tarnwick::cli
