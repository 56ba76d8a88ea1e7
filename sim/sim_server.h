#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "sim/faults.h"
#include "sim/gateway.h"
#include "sim/service.h"

namespace tarnwick::sim {

/// The simulator's HTTP side: the service's API and the /_sim/ switches on
/// one loopback port, one task per request.
class SimServer {
 public:
  using Log = std::function<void(const std::string&)>;

  /// `gateway`: the simulator's own gateway, which the gateway faults switch; null when none runs.
  SimServer(SimService& service, Log log = {}, Gateway* gateway = nullptr);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  /// Binds 127.0.0.1:`port` (0: any free port) and serves in a thread of its
  /// own, which calls `whenDone` when serving ends.
  Status start(int port, std::function<void()> whenDone = {});
  /// Ends pauses under way and stops serving; waits for the thread.
  void stop();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// True while the server thread serves.
  [[nodiscard]] bool running() const { return server_.is_running(); }

  Faults& faults() { return faults_; }

 private:
  httplib::Server::HandlerResponse applyFault(const httplib::Request& req, httplib::Response& res);

  SimService& service_;
  Log log_;
  Faults faults_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> finished_{false};
};

}  // namespace tarnwick::sim
