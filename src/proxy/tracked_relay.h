#pragma once

#include <memory>

namespace tarnwick::proxy {

class Connection;
class Server;
struct Worker;

/// A relay in the server's tracked set. The set lives under the server's
/// lock; `conn` is read and cleared only on the worker's thread, so a cut
/// that arrives after the relay ended finds nothing to close.
struct TrackedRelay {
  Worker* worker = nullptr;
  Connection* conn = nullptr;
};

/// Keeps a relay in the tracked set for its lifetime (when the server tracks relays).
class RelayTracking {
 public:
  RelayTracking(Server& server, Connection& conn);
  ~RelayTracking();
  RelayTracking(const RelayTracking&) = delete;
  RelayTracking& operator=(const RelayTracking&) = delete;

 private:
  Server& server_;
  std::shared_ptr<TrackedRelay> relay_;
};

}  // namespace tarnwick::proxy
