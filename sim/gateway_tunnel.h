#pragma once

#include <cstddef>
#include <string_view>

#include "sim/gateway_asio.h"
#include "sim/gateway_fault.h"
#include "sim/gateway_sessions.h"

namespace tarnwick::sim {

/// Charges relayed bytes to `session` (up: towards the target, down: towards
/// the client); false when they may not pass (budget exceeded, route dead,
/// session ended).
bool chargeSession(GatewaySession& session, std::size_t up, std::size_t down);

/// A client connection joined to a target connection on behalf of a session.
/// Every relayed byte is charged to the session; the tunnel is cut (both
/// connections closed) when the session's budget is exceeded, its route dies,
/// it ends, or either connection fails. An end of stream is passed on as a
/// shutdown of the other connection's sending side, so each direction runs
/// until it ends on its own.
///
/// A mid-transfer fault (reset, close, stall) strikes once `afterBytes` have
/// been passed to the client; until then such a tunnel copies through a
/// buffer, so that it can stop at the exact byte.
class Tunnel {
 public:
  Tunnel(asio::ip::tcp::socket& client, asio::ip::tcp::socket& target, GatewaySession& session,
         GatewayFault fault = {});

  /// Relays both directions until both have ended or the tunnel is cut.
  asio::awaitable<void> run();

  /// Relays from `from` to `to` (the two connections of this tunnel) until `from` ends.
  asio::awaitable<void> pump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to);

  /// Charges `bytes` and writes them to `to`; false when the tunnel was cut instead.
  asio::awaitable<bool> send(asio::ip::tcp::socket& to, std::string_view bytes);

  /// Charges `n` bytes on their way to `to`; false (after cutting) when they may not pass.
  bool charge(const asio::ip::tcp::socket& to, std::size_t n);

  /// Closes both connections; every direction still running ends.
  void cut();

  asio::ip::tcp::socket& client() { return client_; }
  asio::ip::tcp::socket& target() { return target_; }

 private:
  asio::awaitable<void> copy(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to);
  asio::awaitable<void> splice(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to);
  /// Of `n` bytes read on their way to `to`, how many may pass before the fault.
  std::size_t passable(const asio::ip::tcp::socket& to, std::size_t n) const;
  /// True when the fault is due after what has passed towards `to`.
  bool faultDue(const asio::ip::tcp::socket& to) const;
  /// Applies the mid-transfer fault.
  void strike();

  asio::ip::tcp::socket& client_;
  asio::ip::tcp::socket& target_;
  GatewaySession& session_;
  GatewayFault fault_;
  std::size_t passedToClient_ = 0;
  bool stalled_ = false;  ///< the stall fault struck: nothing passes any more
};

}  // namespace tarnwick::sim
