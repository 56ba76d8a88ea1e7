#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::process {

/// Sends SIGKILL to a process group `grace` after `arm`, unless `disarm` (the group's
/// leader has ended) comes first: the escalation after a polite signal that the group may
/// ignore. The countdown runs on a thread of the timer's own.
class GroupKillTimer {
 public:
  GroupKillTimer(pid_t group, std::chrono::milliseconds grace);
  /// Calls disarm.
  ~GroupKillTimer();
  GroupKillTimer(const GroupKillTimer&) = delete;
  GroupKillTimer& operator=(const GroupKillTimer&) = delete;

  /// Starts the countdown; a later call keeps the first deadline. Nothing after disarm.
  void arm();
  /// Stops the countdown for good, unfired if it has not fired yet, and waits for its thread.
  void disarm();

 private:
  void countDown();

  const pid_t group_;
  const std::chrono::milliseconds grace_;
  std::mutex mu_;  // guards done_ and killAt_
  std::condition_variable wake_;
  bool done_ = false;
  std::optional<std::chrono::steady_clock::time_point> killAt_;
  std::thread thread_;
};

}  // namespace tarnwick::process
