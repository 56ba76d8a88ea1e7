#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "sim/gateway_fault.h"
#include "sim/gateway_sessions.h"

namespace tarnwick::sim {

/// Settings of a gateway.
struct GatewayConfig {
  /// Loopback address and port to listen on; port 0 picks a free one.
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 0;
  /// Host name of the built-in endpoint that answers with the exit IP of the
  /// session that carried the request.
  std::string echoHost = "echo.tarnwick.test";
  /// Time limit for connecting to a target.
  std::chrono::milliseconds dialTimeout{10'000};
  /// Longest request or response head accepted.
  std::size_t maxHeadBytes = 16 * 1024;
};

/// The service's side of the tunnel, as a stand-in on loopback: a CONNECT and
/// forward-HTTP proxy that admits requests carrying a live session's gateway
/// token as Basic proxy credentials ("_" and the token), reports the
/// session's exit IP in "X-Exit-IP", charges every relayed byte to the
/// session, and relays only to targets on 127.0.0.0/8 and to its own echo host.
///
/// Answers: 407 without valid credentials, 503 with "X-Route-Dead: true" while
/// the route is dead, 402 once the budget is used up, 403 for targets
/// elsewhere, 400 for malformed requests, 502 when the target cannot be
/// reached. Plain HTTP requests are served one per connection ("Connection:
/// close"); the response carries "X-Exit-IP" too.
///
/// It serves on one thread of its own; every member may be called from any thread.
class Gateway {
 public:
  Gateway(GatewayConfig config, std::shared_ptr<const GatewaySessions> sessions);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  /// Listens and starts serving; gives the listen address as "host:port".
  Result<std::string> start();

  /// Stops serving and closes every connection. Also done by the destructor.
  void stop();

  /// Marks the route of every session dead (new requests get 503 with
  /// "X-Route-Dead: true" and open tunnels are cut) or healthy again.
  void setRouteDead(bool dead);
  [[nodiscard]] bool routeDead() const;

  /// Switches a fault on for the connections accepted from now on (`refuse`
  /// closes the listener at once; any other mode opens it again on the same
  /// address); mode `none` serves as usual again. Connections already open
  /// keep the behaviour they started with. An error when the gateway is not
  /// running or cannot listen again.
  Status setFault(GatewayFault fault);
  [[nodiscard]] GatewayFault fault() const;

  /// Client connections being served.
  [[nodiscard]] std::size_t activeConnections() const;

  /// The CONNECT targets of admitted requests, oldest first (the latest 4096),
  /// as the client wrote them (a name where the client used a name).
  [[nodiscard]] std::vector<std::string> connectTargets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::sim
