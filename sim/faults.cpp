/*
 * Reads fault requests from admin JSON and keeps the switched-on faults in a list under one mutex.
 * A request calls take to get the first fault whose path prefix matches, then pause for slow
 * faults or hold for held ones. One condition variable serves both waits: release bumps a counter
 * that wakes only the holds begun before it, and shutdown sets a flag that ends every wait now and
 * later.
 */
#include "sim/faults.h"

namespace tarnwick::sim {

Result<Fault> parseFault(const api::Json& value) {
  std::string kind;
  std::int64_t delayMs = 0;
  std::int64_t status = 502;
  std::int64_t count = 0;
  Fault fault;
  api::ObjectReader in(value);
  in.read("kind", kind);
  in.read("path", fault.pathPrefix);
  in.read("delay_ms", delayMs);
  in.read("status", status);
  in.read("count", count);
  // A reader error wins over every check below.
  if (Status read = in.status(); !read) return fail(read.error());
  if (kind == "slow") {
    fault.kind = FaultKind::Slow;
  } else if (kind == "error") {
    fault.kind = FaultKind::ServerError;
  } else if (kind == "unauthorized") {
    fault.kind = FaultKind::Unauthorized;
  } else if (kind == "hold") {
    fault.kind = FaultKind::Hold;
  } else {
    return fail("kind must be slow, error, unauthorized or hold");
  }
  // The status range is checked for every kind, not only for error faults.
  if (status < 400 || status > 599) return fail("status must be between 400 and 599");
  if (delayMs < 0 || count < 0) return fail("delay_ms and count must not be negative");
  fault.delay = std::chrono::milliseconds(delayMs);
  fault.status = static_cast<int>(status);
  fault.remaining = static_cast<int>(count);
  return fault;
}

void Faults::add(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  {
    std::lock_guard lock(mu_);
    faults_.clear();
  }
  // Clearing also lets go every request held so far.
  release();
}

std::optional<Fault> Faults::take(std::string_view path) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!path.starts_with(it->pathPrefix)) continue;
    Fault found = *it;
    // With count 2, the first take leaves 1 and the second erases the fault; a count of 0 is never
    // decremented, so it stays until cleared. The copy returned carries the count before this
    // decrement.
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    return found;
  }
  return std::nullopt;
}

void Faults::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

void Faults::hold() {
  std::unique_lock lock(mu_);
  // Only a release that happens after this snapshot wakes this hold; one that came before it does
  // not.
  const std::uint64_t before = releases_;
  ++held_;
  stopped_.wait(lock, [&] { return stopping_ || releases_ != before; });
  --held_;
}

int Faults::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

void Faults::release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  stopped_.notify_all();
}

void Faults::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

}  // namespace tarnwick::sim
