#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/gateway_sessions.h"

namespace tarnwick::sim {

/// A session whose exit IP and budget (negative: no limit) are fixed when it
/// is made; the byte count and the route flag are atomics.
class FixedGatewaySession final : public GatewaySession {
 public:
  FixedGatewaySession(std::string exitIP, std::int64_t byteBudget)
      : exitIP_(std::move(exitIP)), byteBudget_(byteBudget) {}

  [[nodiscard]] std::string exitIP() const override { return exitIP_; }
  [[nodiscard]] std::int64_t byteBudget() const override { return byteBudget_; }
  [[nodiscard]] std::int64_t bytesUsed() const override { return used_.load(std::memory_order_relaxed); }
  std::int64_t addBytes(std::int64_t up, std::int64_t down) override {
    return used_.fetch_add(up + down, std::memory_order_relaxed) + up + down;
  }
  [[nodiscard]] bool routeDead() const override { return routeDead_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool live() const override { return true; }

  /// Marks the route dead or healthy.
  void setRouteDead(bool dead) { routeDead_.store(dead, std::memory_order_relaxed); }

 private:
  const std::string exitIP_;
  const std::int64_t byteBudget_;
  std::atomic<std::int64_t> used_{0};
  std::atomic<bool> routeDead_{false};
};

/// Exactly one session, known by one token: what the standalone gateway serves.
class StaticGatewaySessions final : public GatewaySessions {
 public:
  StaticGatewaySessions(std::string token, std::string exitIP, std::int64_t byteBudget)
      : token_(std::move(token)),
        session_(std::make_shared<FixedGatewaySession>(std::move(exitIP), byteBudget)) {}

  [[nodiscard]] std::shared_ptr<GatewaySession> lookup(std::string_view token) const override {
    return token == token_ ? session_ : nullptr;
  }

  /// The one session, for switches and checks.
  [[nodiscard]] FixedGatewaySession& session() const { return *session_; }

 private:
  const std::string token_;
  const std::shared_ptr<FixedGatewaySession> session_;
};

}  // namespace tarnwick::sim
