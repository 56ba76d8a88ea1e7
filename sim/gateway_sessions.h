#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::sim {

/// One live session as the gateway sees it. The gateway keeps the handle for
/// as long as a connection of the session is open and calls it from its own
/// thread, so every member must be thread-safe. `addBytes` is called once per
/// relayed read and should cost no more than an atomic add.
class GatewaySession {
 public:
  virtual ~GatewaySession() = default;

  /// The exit IP the session's traffic leaves from ("" when unknown).
  [[nodiscard]] virtual std::string exitIP() const = 0;
  /// Bytes the session may relay in all; negative means no limit.
  [[nodiscard]] virtual std::int64_t byteBudget() const = 0;
  /// Bytes relayed so far, both directions together.
  [[nodiscard]] virtual std::int64_t bytesUsed() const = 0;
  /// Charges relayed bytes, up (towards the target) and down (towards the
  /// client); gives the bytes used after the charge.
  virtual std::int64_t addBytes(std::int64_t up, std::int64_t down) = 0;
  /// True when the session's route is dead: new connections get 503 with
  /// "X-Route-Dead: true" and open tunnels are cut at their next byte.
  [[nodiscard]] virtual bool routeDead() const = 0;
  /// False once the session has ended; its open tunnels are cut at their next byte.
  [[nodiscard]] virtual bool live() const = 0;
};

/// The sessions a gateway serves, found by their gateway token. Thread-safe.
class GatewaySessions {
 public:
  virtual ~GatewaySessions() = default;

  /// The live session that holds this token, or null.
  [[nodiscard]] virtual std::shared_ptr<GatewaySession> lookup(std::string_view token) const = 0;
};

}  // namespace tarnwick::sim
