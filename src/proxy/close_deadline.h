#pragma once

#include <chrono>
#include <memory>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// A time limit on the steps taken over one connection (a dial, a CONNECT
/// exchange): when it passes before it is disarmed, the connection is
/// closed, which ends whatever step is under way with an error. A plain
/// timer rather than a race of the steps against one with awaitable
/// operators: these limits are set for every tunnel, and the race costs
/// two coroutine frames and a shared state each time.
///
/// The timer's handler shares the deadline and may run after the steps are
/// over; `disarm` before the connection may go. One event loop only.
class CloseDeadline {
 public:
  /// Starts the limit on `conn`.
  static std::shared_ptr<CloseDeadline> arm(const Executor& ex, Conn& conn,
                                            std::chrono::steady_clock::duration limit);

  explicit CloseDeadline(const Executor& ex) : timer_(ex) {}

  /// Stops the limit; the connection is not touched from now on.
  void disarm() {
    conn_ = nullptr;
    timer_.cancel();
  }
  /// Whether the limit passed (and closed the connection).
  [[nodiscard]] bool expired() const { return expired_; }
  /// The flag behind `expired`, for steps that check it between their own steps.
  [[nodiscard]] const bool* expiredFlag() const { return &expired_; }

 private:
  SteadyTimer timer_;
  Conn* conn_ = nullptr;
  bool expired_ = false;
};

}  // namespace tarnwick::proxy
