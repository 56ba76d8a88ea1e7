#pragma once

#include <mutex>

#include "proxy/server.h"

namespace tarnwick::proxy {

/// Counts a client connection in ActiveConns for as long as it is served.
struct ActiveConnGuard {
  /// Marks a connection that `countOne` counted already.
  enum Counted { kCounted };

  explicit ActiveConnGuard(Server& s) : server(s) { countOne(server); }
  ActiveConnGuard(Server& s, Counted) : server(s) {}
  ~ActiveConnGuard() { uncountOne(server); }
  ActiveConnGuard(const ActiveConnGuard&) = delete;
  ActiveConnGuard& operator=(const ActiveConnGuard&) = delete;

  static void countOne(Server& server) {
    std::lock_guard lock(server.mu_);
    ++server.activeConns_;
  }
  static void uncountOne(Server& server) {
    std::lock_guard lock(server.mu_);
    --server.activeConns_;
  }

  Server& server;
};

}  // namespace tarnwick::proxy
