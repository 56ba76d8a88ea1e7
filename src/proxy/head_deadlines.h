#pragma once

#include <chrono>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// The time a client has from its accept to a whole request (an HTTP head,
/// or a SOCKS5 greeting and request): past it, its connection is closed,
/// which ends the read under way, and the client gets no reply.
///
/// Every limit of one event loop has the same length, so they expire in the
/// order they began: one list in that order and one timer for its front
/// serve all the connections of the loop, with no allocation and no timer
/// call per connection. One event loop only.
class HeadDeadlines {
 public:
  /// One connection's limit: running from `start` until `stop` or its destruction.
  class Watch {
   public:
    Watch() = default;
    ~Watch() { stop(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    /// The request is whole: the connection is not touched from now on. Harmless twice.
    void stop();

   private:
    friend class HeadDeadlines;
    HeadDeadlines* owner_ = nullptr;
    Conn* conn_ = nullptr;
    std::chrono::steady_clock::time_point due_;
    Watch* prev_ = nullptr;
    Watch* next_ = nullptr;
  };

  HeadDeadlines(const Executor& ex, std::chrono::steady_clock::duration limit) : timer_(ex), limit_(limit) {}
  HeadDeadlines(const HeadDeadlines&) = delete;
  HeadDeadlines& operator=(const HeadDeadlines&) = delete;

  /// Starts `watch` over `conn`, which must outlive it.
  void start(Watch& watch, Conn& conn);
  /// Ends the timer for good (the server stops); running watches stay until they stop.
  void stop();

 private:
  struct Expired {
    HeadDeadlines* owner;
    void operator()(const std::error_code& ec) const { owner->expired(ec); }
  };

  void unlink(Watch& watch);
  void armFor(std::chrono::steady_clock::time_point due);
  void expired(const std::error_code& ec);

  SteadyTimer timer_;
  const std::chrono::steady_clock::duration limit_;
  Watch* front_ = nullptr;  ///< the earliest limit
  Watch* back_ = nullptr;
  bool armed_ = false;
  bool stopped_ = false;
};

}  // namespace tarnwick::proxy
