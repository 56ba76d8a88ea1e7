#pragma once

#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/stop_token.h"

namespace tarnwick {

/// A thread that, when destroyed or assigned over, requests stop and joins, as the standard
/// jthread does. A function that takes a StopToken is handed the thread's own.
class JoiningThread {
 public:
  JoiningThread() = default;
  /// Starts `function` on a new thread.
  template <class Function>
  explicit JoiningThread(Function&& function) {
    thread_ = std::thread([function = std::forward<Function>(function), stop = stop_.get_token()]() mutable {
      if constexpr (std::is_invocable_v<std::decay_t<Function>&, StopToken>) {
        std::invoke(function, stop);
      } else {
        std::invoke(function);
      }
    });
  }
  ~JoiningThread() { stopAndJoin(); }

  JoiningThread(JoiningThread&&) noexcept = default;
  JoiningThread& operator=(JoiningThread&& other) noexcept {
    if (this != &other) {
      stopAndJoin();
      stop_ = std::move(other.stop_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;

  [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  bool request_stop() noexcept { return stop_.request_stop(); }
  [[nodiscard]] StopToken get_stop_token() const noexcept { return stop_.get_token(); }

 private:
  void stopAndJoin() {
    if (!thread_.joinable()) return;
    stop_.request_stop();
    thread_.join();
  }

  StopSource stop_;
  std::thread thread_;
};

}  // namespace tarnwick
