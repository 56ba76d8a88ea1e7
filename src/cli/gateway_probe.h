#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::cli {

/// Watches that a gateway still accepts TCP connections. The proxy learns of a dead route
/// only from a gateway that answers; one that is gone (its process killed, its host down)
/// only fails to connect. Every `every` the probe opens a TCP connection to the endpoint
/// and closes it at once (no bytes sent); after two failures in a row it calls `onLost`
/// once and stops probing.
class GatewayProbe {
 public:
  GatewayProbe(std::string endpoint, std::chrono::milliseconds every, std::function<void()> onLost);
  /// Stops probing and waits for the probe's thread.
  ~GatewayProbe();
  GatewayProbe(const GatewayProbe&) = delete;
  GatewayProbe& operator=(const GatewayProbe&) = delete;

 private:
  void run();

  const std::string endpoint_;
  const std::chrono::milliseconds every_;
  const std::function<void()> onLost_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

/// True when a TCP connection to "host:port" ("[v6]:port" too) opens within `timeout`.
bool canConnect(const std::string& endpoint, std::chrono::milliseconds timeout);

}  // namespace tarnwick::cli
