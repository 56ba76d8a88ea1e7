/*
 * Gathers loopback ports under one mutex until start freezes the set.
 */
#include "process/sandbox_ports.h"

#include <algorithm>
#include <string>

namespace tarnwick::process {

Status SandboxPorts::add(int port) {
  std::lock_guard lock(mu_);
  // A port already present succeeds even after start, so repeated requests for it never fail.
  if (std::find(ports_.begin(), ports_.end(), port) != ports_.end()) return {};
  if (started_)
    return fail("the sandbox of the running commands cannot reach 127.0.0.1:" + std::to_string(port));
  ports_.push_back(port);
  return {};
}

std::vector<int> SandboxPorts::start() {
  std::lock_guard lock(mu_);
  started_ = true;
  return ports_;
}

}  // namespace tarnwick::process
