#pragma once

#include <mutex>

#include "proxy/server.h"

namespace tarnwick::proxy {

/// Counts a client connection in ActiveConns for as long as it is served.
struct ActiveConnGuard {
  explicit ActiveConnGuard(Server& s) : server(s) {
    std::lock_guard lock(server.mu_);
    ++server.activeConns_;
  }
  ~ActiveConnGuard() {
    std::lock_guard lock(server.mu_);
    --server.activeConns_;
  }
  ActiveConnGuard(const ActiveConnGuard&) = delete;
  ActiveConnGuard& operator=(const ActiveConnGuard&) = delete;

  Server& server;
};

}  // namespace tarnwick::proxy
