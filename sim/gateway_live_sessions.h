#pragma once

// Joins the gateway to the simulator's session store: the store's live
// sessions as the gateway sees them. Only the simulator's build uses this.

#include <memory>
#include <string>
#include <string_view>

#include "sim/gateway_sessions.h"
#include "sim/live_session.h"

namespace tarnwick::sim {

/// One of the store's sessions, for the gateway.
class LiveGatewaySession final : public GatewaySession {
 public:
  explicit LiveGatewaySession(std::shared_ptr<LiveSession> session) : session_(std::move(session)) {}

  [[nodiscard]] std::string exitIP() const override { return session_->exitIP(); }
  [[nodiscard]] std::int64_t byteBudget() const override { return session_->byteBudget(); }
  [[nodiscard]] std::int64_t bytesUsed() const override { return session_->bytesUsed(); }
  std::int64_t addBytes(std::int64_t up, std::int64_t down) override {
    session_->addBytes(up, down);
    return session_->bytesUsed();
  }
  [[nodiscard]] bool routeDead() const override { return session_->routeDead(); }
  [[nodiscard]] bool live() const override { return !session_->ended(); }

 private:
  const std::shared_ptr<LiveSession> session_;
};

/// The store's live sessions, found by their gateway token.
class LiveGatewaySessions final : public GatewaySessions {
 public:
  /// `store` must outlive the gateway that uses this.
  explicit LiveGatewaySessions(const LiveSessions& store) : store_(store) {}

  [[nodiscard]] std::shared_ptr<GatewaySession> lookup(std::string_view token) const override {
    auto session = store_.findLiveByToken(token);
    return session ? std::make_shared<LiveGatewaySession>(std::move(session)) : nullptr;
  }

 private:
  const LiveSessions& store_;
};

}  // namespace tarnwick::sim
