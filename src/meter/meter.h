#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tarnwick::meter {

/// The byte counts of one session: up towards the gateway (from the user's
/// programs out to the internet) and down towards the user's programs.
/// Every operation is one lock-free atomic step; any thread may call any of them.
class Meter {
 public:
  /// The two counts that `Snapshot` took away.
  struct Counts {
    std::int64_t up = 0;
    std::int64_t down = 0;
  };

  void AddUp(std::int64_t n) { bytesUp_.fetch_add(n, std::memory_order_relaxed); }
  void AddDown(std::int64_t n) { bytesDown_.fetch_add(n, std::memory_order_relaxed); }

  [[nodiscard]] std::int64_t BytesUp() const { return bytesUp_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::int64_t BytesDown() const { return bytesDown_.load(std::memory_order_relaxed); }

  /// Up plus down, read one after the other (not one snapshot of both).
  [[nodiscard]] std::int64_t BytesTotal() const { return BytesUp() + BytesDown(); }

  /// Reads and resets both counts: up first, then down.
  Counts Snapshot();

 private:
  std::atomic<std::int64_t> bytesUp_{0};
  std::atomic<std::int64_t> bytesDown_{0};
};

/// A meter with both counts at 0.
std::shared_ptr<Meter> New();

}  // namespace tarnwick::meter
