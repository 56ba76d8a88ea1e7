#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "common/stop_token.h"
#include "proxy/route_chooser.h"
#include "session/session.h"

namespace tarnwick::session {

/// What one route came to, or has come to so far.
struct RouteFigures {
  std::string name;  ///< the route's key ("country-de-city-berlin")
  std::string country;
  std::string city;
  std::string type;
  std::string sessionID;  ///< the current (or last) session of the route
  std::string exitIP;
  bool open = false;        ///< still open; else ended (and billed when `endedByService`)
  bool endedByService = false;
  std::int64_t bytesMeasured = 0;  ///< counted by the local proxy, over every session of the route
  /// The service's figures over every session of the route (rotations included); for an
  /// open route, those of its rotated sessions only.
  std::int64_t durationSec = 0;
  std::int64_t bytesTotal = 0;
  double costUSD = 0;
  double balanceUSD = 0;  ///< the service's balance when the route ended
};

/// How a route table opens its routes.
struct RouteTableOptions {
  api::Client client;
  /// The proxy's own route: a route name's missing keys take their values from it.
  api::SessionCreateRequest place{};
  /// Applied to every route's session (which keeps no registry file and no warm spares).
  StartOptions start{};
  /// Routes open at once, at most.
  int maxRoutes = 8;
  /// A route without connections for this long ends.
  std::chrono::milliseconds idle = std::chrono::minutes(5);
  /// With a spending cap the byte cap holds at one IP type's rate: routes of another type are refused.
  bool sameTypeOnly = false;
  /// A route's proxy reported its route dead ("depleted" also when the cap is reached).
  std::function<void(const std::string& reason)> onRouteDead{};
};

/// The routes a proxy's clients name in their proxy user names: each a session of its
/// own (service session, local proxy, meter, gates), opened on first use (one opening
/// per name; concurrent first connections wait for it), kept while used and ended after
/// it has been idle. Thread-safe. The table answers choices until `Stop`, which ends every
/// route; stop it before the proxy that hands it connections is destroyed.
class RouteTable : public proxy::RouteChooser {
 public:
  explicit RouteTable(RouteTableOptions options);
  ~RouteTable() override;  ///< calls Stop
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  void choose(const proxy::RouteName& name, Done done) override;

  /// Refuses further choices, gives up openings under way and ends every route with the
  /// service. Idempotent.
  void Stop();

  /// Every route opened so far: the open ones first (by name), then the ended ones in
  /// the order they ended.
  [[nodiscard]] std::vector<RouteFigures> Figures() const;

  /// An open route as its session stands.
  struct OpenRoute {
    std::string name;       ///< its key
    std::string sessionID;  ///< its current session
    std::chrono::steady_clock::time_point since;  ///< when that session began (opened or rotated)
  };
  /// The open routes, by name.
  [[nodiscard]] std::vector<OpenRoute> Open() const;

  /// Called (outside the table's lock, on whichever thread made the change) when a route
  /// has opened, has rotated to another session or has ended. None once `Stop` has begun.
  void SetOnChange(std::function<void()> onChange);

  /// What `withRoute` found.
  enum class Use { Done, NoSuchRoute, Busy };
  /// Whether a `withRoute` counts as a use of the route, which keeps it from ending idle.
  enum class Touch { Yes, No };
  /// Runs `use` with the open route named `key` (as `RouteName::key` gives it), which
  /// does not end meanwhile; one use of a route at a time. A use that leaves the route on
  /// another session (a rotation) restarts its `since`.
  Use withRoute(const std::string& key, const std::function<void(Session&)>& use, Touch touch = Touch::Yes);

 private:
  struct Entry;
  struct Shared;
  struct Opener {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void open(const std::shared_ptr<Entry>& entry);
  void changed();
  void reapLoop();
  void reapIdle();
  void endRoute(const std::shared_ptr<Entry>& entry);
  [[nodiscard]] proxy::RouteChoice lease(const std::shared_ptr<Entry>& entry);
  [[nodiscard]] api::SessionCreateRequest requestFor(const proxy::RouteName& name) const;

  const RouteTableOptions options_;
  StopSource stop_;
  std::shared_ptr<Shared> shared_;
  std::thread reaper_;
  std::mutex openersMu_;  // guards openers_; never held with Shared::mu
  std::vector<Opener> openers_;
};

/// How many routes and for how long: --max-routes and --route-idle.
struct RouteLimits {
  std::chrono::seconds idle{300};
  int maxRoutes = 8;
};

/// The routes of a proxy whose own session is asked for with `place` and started with
/// `start` (its byte cap and pool meter included): every route keeps the cap over the pool.
/// `onCapReached` runs (on a proxy thread) when a route finds the cap reached.
std::shared_ptr<RouteTable> newRouteTable(const api::Client& client, const api::SessionCreateRequest& place,
                                          const StartOptions& start, const RouteLimits& limits, bool spendCapped,
                                          std::function<void()> onCapReached);

/// Keeps `session`'s registry file listing the open routes of `routes` while they change,
/// until `routes` stops (which must come before `session` ends).
void recordRoutesIn(RouteTable& routes, Session& session);

/// The sum of a session's end record and every route's figures (over their rotations).
api::SessionEndResponse withRoutes(api::SessionEndResponse own, const std::vector<RouteFigures>& routes);

}  // namespace tarnwick::session
