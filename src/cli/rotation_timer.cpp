/*
 * A background thread waits first_, calls tick_, then waits whatever tick_ returned; Stop sets
 * stopping_ under mu_, wakes that wait and joins the thread.
 */
#include "cli/rotation_timer.h"

namespace tarnwick::cli {

RotationTimer::RotationTimer(std::chrono::milliseconds first, Tick tick) : first_(first), tick_(std::move(tick)) {
  thread_ = std::thread([this] { run(); });
}

RotationTimer::~RotationTimer() {
  Stop();
}

void RotationTimer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RotationTimer::run() {
  for (std::chrono::milliseconds wait = first_;;) {
    {
      std::unique_lock lock(mu_);
      // True only once stopping_ is set, so a timeout falls through to tick_, which runs outside
      // the lock so that Stop is not held up by it.
      if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
    }
    wait = tick_();
  }
}

}  // namespace tarnwick::cli
