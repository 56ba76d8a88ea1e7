#pragma once

// How a proxy hands a connection that names a route in its user name to the
// server of that route.

#include <functional>
#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "proxy/connection.h"
#include "proxy/route_name.h"

namespace tarnwick::proxy {

class Server;

/// A client connection whose head one server read and another serves.
struct HandedConnection {
  UniqueFd fd{};
  ClientProtocol protocol = ClientProtocol::Http;
  std::string head{};      ///< HTTP: the request head (its route name taken out) and what came with it
  std::size_t headEnd = 0;
  std::string target{};    ///< SOCKS5: the CONNECT target
  std::string buffered{};  ///< SOCKS5: what the client sent after its request
};

/// The answer to a route name: the server to hand the connection to, or a refusal.
struct RouteChoice {
  /// Keeps the route (and its server) from ending while the connection is handed over.
  std::shared_ptr<void> lease;
  Server* server = nullptr;  ///< null: refused with `refusal`
  /// The whole HTTP reply (a SOCKS5 client gets the reply code for its status).
  std::string refusal;
};

/// "HTTP/1.1 <status>" with a one-line plain-text body that says why.
std::string textReply(std::string_view status, std::string_view text);

/// Finds or opens the routes that connections name. Implemented by the owner of
/// the sessions (see `session::RouteTable`).
class RouteChooser {
 public:
  using Done = std::function<void(RouteChoice)>;
  virtual ~RouteChooser() = default;
  /// Calls `done` exactly once, on this thread or another, possibly after a
  /// service call; never blocks the caller.
  virtual void choose(const RouteName& name, Done done) = 0;
};

}  // namespace tarnwick::proxy
