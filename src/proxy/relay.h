#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "meter/meter.h"
#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// A destination that counts what leaves through it into one side of the meter.
struct MeteredWriter {
  Conn& w;
  meter::Meter& meter;
  bool isUp;             ///< true: bytes up (towards the gateway); false: bytes down
  std::int64_t cap = 0;  ///< the session's byte cap, 0 for none

  /// The meter's total has reached the cap: the copy stops after this write.
  [[nodiscard]] bool overCap() const { return cap > 0 && meter.CapTotal() >= cap; }

  /// How much of a read of `want` bytes may still pass before the cap: all of
  /// it without one, so that a large read cannot carry a tunnel far past it.
  [[nodiscard]] std::size_t allowance(std::size_t want) const {
    if (cap <= 0) return want;
    const std::int64_t left = cap - meter.CapTotal();
    return left <= 0 ? 0 : std::min(want, static_cast<std::size_t>(left));
  }

  void count(std::size_t n) const {
    if (n == 0) return;
    if (isUp)
      meter.AddUp(static_cast<std::int64_t>(n));
    else
      meter.AddDown(static_cast<std::int64_t>(n));
  }
};

/// When either direction of a tunnel last read data.
struct IdleClock {
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  void touch() { lastActivity = std::chrono::steady_clock::now(); }
};

/// How one direction of a copy ended.
enum class CopyEnd {
  Failed,        ///< a read or a write failed, or a connection was closed under it
  SourceClosed,  ///< the source ended its stream in good order
  Held,          ///< all the source may send has passed; what it sends further stays unread
};

/// Copies from `src` (its buffered bytes first) to `dst` until the source
/// ends or a side fails. Every read that yields data touches `activity`
/// before the data is written. A plain TCP source holds no buffer while it
/// waits: it waits for readiness and borrows a pooled buffer for each copy.
Task<CopyEnd> copyWithIdleReset(MeteredWriter dst, Conn& src, IdleClock& activity);

/// Relays between the client and the gateway, counting into `meter`, until
/// both directions have ended, one has failed, `idle` passed without data
/// either way, a write brought the meter's total to `cap` (when above 0), or
/// a connection was closed from outside (the server's stop, a cut of tracked
/// relays). A direction whose source ends passes the half-close on to a
/// plain TCP destination while the other goes on. The caller closes both
/// connections afterwards. Run it on a thread that
/// blocks SIGPIPE (the server's threads do): splice(2) has no way to ask
/// that writing into a closed connection not raise it.
///
/// With `upLimit`, no more than that many bytes of the client's pass to the gateway: the
/// rest of one request, after which the client is no longer read (nor the gateway's side
/// half-closed) while the answer comes back.
Task<> relay(Conn& client, Conn& gateway, meter::Meter& meter, std::chrono::steady_clock::duration idle,
             std::int64_t cap = 0, std::optional<std::int64_t> upLimit = std::nullopt);

}  // namespace tarnwick::proxy
