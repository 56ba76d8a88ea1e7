#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "api/client.h"
#include "cli/proxy_rotation.h"
#include "cli/rotate_socket.h"
#include "cli/rotation_timer.h"
#include "common/stop_token.h"
#include "session/route_table.h"
#include "session/session.h"

namespace tarnwick::cli {

/// How a headless proxy rotates while it serves: on request from `proxy rotate` (through
/// its socket; its own route or, with `routes`, one its clients named) and, with `every`,
/// on a timer: its own route every period, and each route its clients named once its
/// current session is a period old. A failed timed rotation keeps the route and says so on
/// standard error.
class HeadlessRotation {
 public:
  HeadlessRotation(session::Session& session, const api::Client& client, bool sticky,
                   std::optional<std::chrono::seconds> every, session::RouteTable* routes = nullptr);
  /// Calls Stop.
  ~HeadlessRotation();
  HeadlessRotation(const HeadlessRotation&) = delete;
  HeadlessRotation& operator=(const HeadlessRotation&) = delete;

  /// No further rotation; one under way gives up its exit-IP wait and is waited for.
  /// Call it before the session stops.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  std::chrono::milliseconds onTimer();
  void rotateOnTimer();
  Clock::time_point rotateDueRoutes();
  RotationReport rotateRoute(const std::string& route,
                             session::RouteTable::Touch touch = session::RouteTable::Touch::Yes);

  ProxyRotator rotator_;
  const api::Client client_;
  const bool sticky_;
  session::RouteTable* const routes_;
  const std::optional<std::chrono::seconds> every_;
  StopSource stop_;  // gives up the routes' rotations under way
  // The timer thread's own:
  Clock::time_point ownDue_;
  std::map<std::string, Clock::time_point> tried_;  // the last timed rotation of each route
  std::unique_ptr<RotateServer> server_;
  std::optional<RotationTimer> timer_;
};

/// The words of an outcome other than Rotated, as `proxy rotate` and the timer say them.
std::string rotationWords(const RotationReport& report);

}  // namespace tarnwick::cli
