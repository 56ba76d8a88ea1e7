#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "api/client.h"
#include "cli/proxy_rotation.h"
#include "cli/rotate_socket.h"
#include "cli/rotation_timer.h"
#include "session/route_table.h"
#include "session/session.h"

namespace tarnwick::cli {

/// How a headless proxy rotates while it serves: on request from `proxy rotate` (through
/// its socket; its own route or, with `routes`, one its clients named) and, with `every`,
/// its own route on a timer. A failed timed rotation keeps the route and says so on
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
  void rotateOnTimer();
  RotationReport rotateRoute(const std::string& route);

  ProxyRotator rotator_;
  const api::Client client_;
  const bool sticky_;
  session::RouteTable* const routes_;
  std::unique_ptr<RotateServer> server_;
  std::optional<RotationTimer> timer_;
};

/// The words of an outcome other than Rotated, as `proxy rotate` and the timer say them.
std::string rotationWords(const RotationReport& report);

}  // namespace tarnwick::cli
