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

std::shared_ptr<session::RouteTable> newRouteTable(const api::Client& client, const api::SessionCreateRequest& place,
                                                   const session::StartOptions& start, const RouteLimits& limits,
                                                   bool spendCapped, std::function<void()> onCapReached) {
  session::StartOptions routeStart = start;
  routeStart.Routes = nullptr;
  routeStart.IsolatedListener = nullptr;  // a route serves only the connections handed to it
  routeStart.IsolatedRoute = nullptr;
  const std::int64_t cap = start.ByteCap;
  const std::shared_ptr<meter::Meter> pool = start.PoolMeter;
  return std::make_shared<session::RouteTable>(session::RouteTableOptions{
      .client = client,
      .place = place,
      .start = routeStart,
      .maxRoutes = limits.maxRoutes,
      .idle = limits.idle,
      .sameTypeOnly = spendCapped,
      .onRouteDead = [cap, pool, onCapReached = std::move(onCapReached)](const std::string&) {
        if (cap > 0 && pool && pool->BytesTotal() >= cap && onCapReached) onCapReached();
      }});
}

api::SessionEndResponse withRoutes(api::SessionEndResponse own, const std::vector<session::RouteFigures>& routes) {
  for (const session::RouteFigures& route : routes) {
    own.DurationSec += route.durationSec;
    own.BytesTotal += route.bytesTotal;
    own.CostUSD += route.costUSD;
  }
  return own;
}

api::Json routesJson(const std::vector<session::RouteFigures>& routes) {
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
