/*
 * onUpstreamDead cuts the route, sends SIGTERM to the child's process group and sets a SIGKILL
 * deadline that the escalate thread waits for; childEnded clears running_, sets done_ and joins
 * that thread so that no SIGKILL follows the child's end.
 */
#include "cli/run_watcher.h"

#include <signal.h>

#include "display/display.h"

namespace tarnwick::cli {

RunWatcher::RunWatcher(pid_t group, std::function<void()> cutRoute, std::chrono::milliseconds killAfter)
    : group_(group), cutRoute_(std::move(cutRoute)), killAfter_(killAfter) {
  escalation_ = std::thread([this] { escalate(); });
}

RunWatcher::~RunWatcher() {
  childEnded();
}

void RunWatcher::onUpstreamDead(const std::string& /*reason*/) {
  if (!running_.load()) return;
  if (cutRoute_) cutRoute_();
  // A non-positive group_ would make -group_ 0 (our own group) or a single pid, so only a positive
  // group is signalled.
  if (group_ > 0) {
    ::kill(-group_, SIGTERM);
    fired_ = true;
    {
      std::lock_guard lock(mu_);
      // The first report's deadline is the earliest; later ones cannot bring it forward.
      if (!killAt_) killAt_ = std::chrono::steady_clock::now() + killAfter_;
    }
    wake_.notify_all();
  }
  display::writeLines("\n  Connection lost during execution. Command killed.\n");
}

void RunWatcher::childEnded() {
  running_ = false;  // before done: an escalation that wakes now sends nothing
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  wake_.notify_all();
  // Joining from the escalation thread itself would throw, so that case is skipped.
  if (escalation_.joinable() && escalation_.get_id() != std::this_thread::get_id()) escalation_.join();
}

void RunWatcher::escalate() {
  std::unique_lock lock(mu_);
  wake_.wait(lock, [this] { return done_ || killAt_.has_value(); });
  if (done_) return;
  const auto killAt = *killAt_;
  // Returns when childEnded comes before the deadline; otherwise SIGKILL goes only while running_
  // still holds.
  if (wake_.wait_until(lock, killAt, [this] { return done_; })) return;
  if (running_.load()) ::kill(-group_, SIGKILL);
}

}  // namespace tarnwick::cli
