#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gateway_sessions.h"
#include "sim/live_session.h"

namespace tarnwick::sim {

/// A live session of the simulated service as the gateway sees it.
class LiveGatewaySession final : public GatewaySession {
 public:
  explicit LiveGatewaySession(std::shared_ptr<LiveSession> live) : live_(std::move(live)) {}

  [[nodiscard]] std::string exitIP() const override { return live_->exitIP(); }
  // The service's budget is negative without a limit and may be 0 when the
  // balance is gone; the gateway's is 0 without a limit. Nothing left to
  // spend is shown as a one-byte budget with one byte already used.
  [[nodiscard]] std::int64_t byteBudget() const override {
    auto budget = live_->byteBudget();
    return budget < 0 ? 0 : budget == 0 ? 1 : budget;
  }
  [[nodiscard]] std::int64_t bytesUsed() const override { return live_->bytesUsed() + exhausted(); }
  std::int64_t addBytes(std::int64_t up, std::int64_t down) override {
    live_->addBytes(up, down);
    return bytesUsed();
  }
  [[nodiscard]] bool routeDead() const override { return live_->routeDead(); }
  [[nodiscard]] bool live() const override { return !live_->ended(); }

 private:
  [[nodiscard]] std::int64_t exhausted() const { return live_->byteBudget() == 0 ? 1 : 0; }

  std::shared_ptr<LiveSession> live_;
};

/// The simulated service's live sessions, found by their gateway token.
class LiveGatewaySessions final : public GatewaySessions {
 public:
  explicit LiveGatewaySessions(const LiveSessions& sessions) : sessions_(sessions) {}

  [[nodiscard]] std::shared_ptr<GatewaySession> lookup(std::string_view token) const override {
    auto live = sessions_.findLiveByToken(token);
    return live ? std::make_shared<LiveGatewaySession>(std::move(live)) : nullptr;
  }

 private:
  const LiveSessions& sessions_;
};

}  // namespace tarnwick::sim
