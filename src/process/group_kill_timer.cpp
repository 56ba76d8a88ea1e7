/*
 * Each timer runs one thread that sleeps until arm sets a deadline, then until that deadline or
 * disarm. It kills the group with SIGKILL if the deadline passes first. Disarm sets done_ and
 * joins the thread.
 */
#include "process/group_kill_timer.h"

#include <signal.h>

namespace tarnwick::process {

GroupKillTimer::GroupKillTimer(pid_t group, std::chrono::milliseconds grace) : group_(group), grace_(grace) {
  thread_ = std::thread([this] { countDown(); });
}

GroupKillTimer::~GroupKillTimer() {
  disarm();
}

void GroupKillTimer::arm() {
  {
    std::lock_guard lock(mu_);
    if (done_ || killAt_) return;
    killAt_ = std::chrono::steady_clock::now() + grace_;
  }
  wake_.notify_all();
}

void GroupKillTimer::disarm() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GroupKillTimer::countDown() {
  std::unique_lock lock(mu_);
  wake_.wait(lock, [this] { return done_ || killAt_.has_value(); });
  if (done_) return;
  const auto killAt = *killAt_;
  if (wake_.wait_until(lock, killAt, [this] { return done_; })) return;
  // A non-positive group is skipped, since kill(0) would signal the caller's own group.
  if (group_ > 0) ::kill(-group_, SIGKILL);
}

}  // namespace tarnwick::process
