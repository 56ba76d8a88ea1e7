#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::cli {

/// Calls `tick` every `period` on a thread of its own, the next period counted from the
/// end of the last call, until stopped.
class RotationTimer {
 public:
  RotationTimer(std::chrono::milliseconds period, std::function<void()> tick);
  /// Calls Stop.
  ~RotationTimer();
  RotationTimer(const RotationTimer&) = delete;
  RotationTimer& operator=(const RotationTimer&) = delete;

  /// No further tick; waits for one under way.
  void Stop();

 private:
  void run();

  const std::chrono::milliseconds period_;
  const std::function<void()> tick_;
  std::mutex mu_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarnwick::cli
