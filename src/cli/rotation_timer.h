#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::cli {

/// Calls `tick` on a thread of its own after `first`, then again after each delay the
/// last call returned (counted from its end), until stopped.
class RotationTimer {
 public:
  using Tick = std::function<std::chrono::milliseconds()>;
  RotationTimer(std::chrono::milliseconds first, Tick tick);
  /// Calls Stop.
  ~RotationTimer();
  RotationTimer(const RotationTimer&) = delete;
  RotationTimer& operator=(const RotationTimer&) = delete;

  /// No further tick; waits for one under way.
  void Stop();

 private:
  void run();

  const std::chrono::milliseconds first_;
  const Tick tick_;
  std::mutex mu_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarnwick::cli
