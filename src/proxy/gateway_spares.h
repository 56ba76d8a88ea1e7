#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"
#include "proxy/tls_client.h"

namespace tarnwick::proxy {

/// How many warm connections an event loop keeps and for how long.
struct SpareSettings {
  /// The most spares ready or being dialled at once; 0 switches them off.
  int cap = 0;
  /// A spare older than this is closed instead of used. Also the window in
  /// which tunnel openings count as demand: after this long without one the
  /// pool empties and stays empty.
  std::chrono::steady_clock::duration maxAge = std::chrono::seconds(20);
  /// One limit for a spare's TCP connect and TLS handshake.
  std::chrono::steady_clock::duration dialTimeout = std::chrono::seconds(10);
};

/// Warm connections to the current gateway for one event loop: dialled and
/// through TLS before a client asks, so that a new tunnel only sends its
/// CONNECT. Nothing is ever written on a spare: the first bytes it carries
/// are the request of the client that takes it.
///
/// The number follows demand: each tunnel opening asks for as many spares
/// as there were openings within `maxAge` (at most `cap`), and spares that
/// age out are not replaced once the openings stop. Not thread-safe: every
/// member runs on the event loop's own thread (others `asio::post` there).
class GatewaySpares {
 public:
  GatewaySpares(asio::io_context& ctx, SpareSettings settings, TlsClientContext& tls,
                const std::atomic<std::int32_t>& routeState);
  ~GatewaySpares();
  GatewaySpares(const GatewaySpares&) = delete;
  GatewaySpares& operator=(const GatewaySpares&) = delete;

  /// Notes a tunnel opening towards the gateway `identity` (at `addr`,
  /// under TLS when `tls`) and hands over a spare for it that is still open,
  /// quiet and young enough, or null (dial afresh). Spares of another
  /// gateway, closed by the gateway, spoken on or aged out are closed on the
  /// way. Starts dials to meet the demand. `identity` changes whenever the
  /// server is pointed elsewhere (a rotation), so a spare of the old gateway
  /// never passes for one of the new one, even at the same address.
  std::unique_ptr<Conn> take(const std::shared_ptr<const void>& identity, std::string_view addr, bool tls);

  /// Closes every spare and abandons every dial under way (rotation, a dead
  /// or depleted route). Demand is kept; only a later opening dials again.
  void dropAll();
  /// `dropAll`, and nothing is dialled from now on (the server stops).
  void stop();

  /// Spares ready to be taken.
  [[nodiscard]] std::size_t ready() const { return ready_.size(); }
  /// Spares being dialled.
  [[nodiscard]] std::size_t dialing() const { return dialing_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxCap = 16;

  // The gateway of the latest opening.
  struct Target {
    std::shared_ptr<const void> identity;
    std::string addr;
    bool tls = false;
  };
  struct Ready {
    std::unique_ptr<Conn> conn;
    std::shared_ptr<const void> identity;
    Clock::time_point since;
  };
  // Shared with the coroutine that dials it, which may outlive its place here.
  struct Dial {
    std::unique_ptr<Conn> conn;
    std::shared_ptr<const void> identity;
    bool abandoned = false;
  };

  void noteOpening(Clock::time_point now);
  [[nodiscard]] std::size_t wanted(Clock::time_point now) const;
  void closeUnusable(Clock::time_point now);
  void fill(Clock::time_point now);
  void ensureSweep();
  [[nodiscard]] bool dialsAllowed() const;
  Task<> dialSpare(std::shared_ptr<Dial> dial, std::string addr, bool tls);
  Task<> sweep();

  asio::io_context& ctx_;
  const SpareSettings settings_;
  TlsClientContext& tls_;
  const std::atomic<std::int32_t>& routeState_;
  Target target_;  // empty after dropAll
  std::vector<Ready> ready_;
  std::vector<std::shared_ptr<Dial>> dialing_;
  std::array<Clock::time_point, kMaxCap> openings_{};  // the latest openings, a ring
  std::size_t nextOpening_ = 0;
  SteadyTimer sweepTimer_;
  bool sweeping_ = false;
  bool stopped_ = false;
};

/// Whether an idle connection is still fit to carry a request: open, and
/// nothing arrived on it unasked. Looks without waiting; under TLS it lets
/// the TLS layer take what arrived (session tickets) and judges what is left.
bool idleConnectionFresh(Conn& conn);

}  // namespace tarnwick::proxy
