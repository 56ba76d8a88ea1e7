#pragma once

#include <mutex>
#include <vector>

#include "common/error.h"

namespace tarnwick::process {

/// The loopback ports that commands under macOS's sandbox may reach: gathered until
/// the first of them starts, fixed from then on, as its profile is. Thread-safe.
class SandboxPorts {
 public:
  /// Adds `port`; once a command has started, fails unless it is one of the ports.
  Status add(int port);
  /// The ports for a command about to start; no new port is taken after this.
  std::vector<int> start();

 private:
  std::mutex mu_;
  std::vector<int> ports_;  // guarded by mu_
  bool started_ = false;    // guarded by mu_
};

}  // namespace tarnwick::process
