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

  Meter() = default;
  /// A meter whose counts also go into `pool`, the meter of several sessions together.
  explicit Meter(std::shared_ptr<Meter> pool) : pool_(std::move(pool)) {}

  void AddUp(std::int64_t n) {
    bytesUp_.fetch_add(n, std::memory_order_relaxed);
    if (pool_) pool_->AddUp(n);
  }
  void AddDown(std::int64_t n) {
    bytesDown_.fetch_add(n, std::memory_order_relaxed);
    if (pool_) pool_->AddDown(n);
  }

  [[nodiscard]] std::int64_t BytesUp() const { return bytesUp_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::int64_t BytesDown() const { return bytesDown_.load(std::memory_order_relaxed); }

  /// Up plus down, read one after the other (not one snapshot of both).
  [[nodiscard]] std::int64_t BytesTotal() const { return BytesUp() + BytesDown(); }

  /// The total a byte cap is weighed against: the pool's when there is one, else this one's.
  [[nodiscard]] std::int64_t CapTotal() const { return pool_ ? pool_->BytesTotal() : BytesTotal(); }

  /// Reads and resets both counts: up first, then down (not the pool's).
  Counts Snapshot();

 private:
  std::atomic<std::int64_t> bytesUp_{0};
  std::atomic<std::int64_t> bytesDown_{0};
  const std::shared_ptr<Meter> pool_;
};

/// A meter with both counts at 0; with `pool`, its counts also go there.
std::shared_ptr<Meter> New(std::shared_ptr<Meter> pool = nullptr);

}  // namespace tarnwick::meter
