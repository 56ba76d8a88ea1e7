#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::sim {

/// One session as the gateway sees it. Its id, token and exit IP never
/// change (a rotation makes a new session); its counters and flags are
/// atomic, so the gateway may count bytes on it from any thread without a
/// lock. A holder keeps the object valid after the session has ended.
class LiveSession {
 public:
  LiveSession(std::string id, std::string token, std::string exitIP, std::int64_t byteBudget)
      : id_(std::move(id)), token_(std::move(token)), exitIP_(std::move(exitIP)), byteBudget_(byteBudget) {}

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] const std::string& exitIP() const { return exitIP_; }

  /// Bytes the account can pay for over this session's life; negative: no limit.
  [[nodiscard]] std::int64_t byteBudget() const { return byteBudget_.load(); }
  void setByteBudget(std::int64_t budget) { byteBudget_.store(budget); }

  [[nodiscard]] std::int64_t bytesUp() const { return bytesUp_.load(); }
  [[nodiscard]] std::int64_t bytesDown() const { return bytesDown_.load(); }
  [[nodiscard]] std::int64_t bytesUsed() const { return bytesUp() + bytesDown(); }

  /// Counts carried bytes (up: towards the target; down: towards the user).
  /// Gives false once the budget is used up.
  bool addBytes(std::int64_t up, std::int64_t down) {
    bytesUp_.fetch_add(up);
    bytesDown_.fetch_add(down);
    return budgetLeft();
  }

  /// True while the budget is not used up (always without a budget).
  [[nodiscard]] bool budgetLeft() const {
    std::int64_t budget = byteBudget();
    return budget < 0 || bytesUsed() < budget;
  }

  [[nodiscard]] bool ended() const { return ended_.load(); }
  void markEnded() { ended_.store(true); }

  /// Switched by the simulator's admin path: the gateway should refuse with
  /// "X-Route-Dead: true" and the route-health check reports it.
  [[nodiscard]] bool routeDead() const { return routeDead_.load(); }
  void setRouteDead(bool dead) { routeDead_.store(dead); }

 private:
  const std::string id_;
  const std::string token_;
  const std::string exitIP_;
  std::atomic<std::int64_t> byteBudget_;
  std::atomic<std::int64_t> bytesUp_{0};
  std::atomic<std::int64_t> bytesDown_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> routeDead_{false};
};

/// The live sessions the gateway may serve; safe to call from any thread.
class LiveSessions {
 public:
  virtual ~LiveSessions() = default;
  /// The live (not ended) session whose gateway token is `token`, or null.
  [[nodiscard]] virtual std::shared_ptr<LiveSession> findLiveByToken(std::string_view token) const = 0;
};

}  // namespace tarnwick::sim
