#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/stop_token.h"

namespace tarnwick {

/// A condition variable for any lock whose waits a stop request can also end, as the
/// standard condition_variable_any's stop-token waits do. Its own mutex is held from the
/// waiter's last look at the stop request until it sleeps, so a stop in between is not lost.
class StoppableCondition {
 public:
  void notify_one() {
    std::lock_guard lock(mu_);
    cv_.notify_one();
  }
  void notify_all() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  /// Waits until `ready()`.
  template <class Lock, class Predicate>
  void wait(Lock& lock, Predicate ready) {
    while (!ready()) sleep(lock, std::chrono::steady_clock::time_point::max());
  }

  /// Waits until `ready()` or stop is requested; returns `ready()`.
  template <class Lock, class Predicate>
  bool wait(Lock& lock, const StopToken& stop, Predicate ready) {
    return wait_until(lock, stop, std::chrono::steady_clock::time_point::max(), std::move(ready));
  }

  /// Waits until `ready()`, stop is requested or `deadline` passes; returns `ready()`.
  template <class Lock, class Clock, class Duration, class Predicate>
  bool wait_until(Lock& lock, const StopToken& stop, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate ready) {
    if (stop.stop_requested()) return ready();
    StopCallback wake(stop, [this] { notify_all(); });
    while (!ready()) {
      if (!sleep(lock, deadline, &stop)) return ready();
    }
    return true;
  }

  /// Waits until `ready()`, stop is requested or `period` has passed; returns `ready()`.
  template <class Lock, class Rep, class Period, class Predicate>
  bool wait_for(Lock& lock, const StopToken& stop, const std::chrono::duration<Rep, Period>& period,
                Predicate ready) {
    return wait_until(lock, stop, std::chrono::steady_clock::now() + period, std::move(ready));
  }

 private:
  /// Unlocks the caller's lock on construction and locks it again on destruction.
  template <class Lock>
  struct Unlocked {
    explicit Unlocked(Lock& lock) : lock(lock) { lock.unlock(); }
    ~Unlocked() { lock.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    Lock& lock;
  };

  /// Sleeps once with the caller's lock released; false when stop was requested or the
  /// deadline passed, true on a notification (or a spurious wake-up).
  template <class Lock, class Clock, class Duration>
  bool sleep(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
             const StopToken* stop = nullptr) {
    std::unique_lock own(mu_);
    if (stop != nullptr && stop->stop_requested()) return false;
    // Declared first, destroyed last: the caller's lock is taken again after mu_ is released.
    Unlocked<Lock> unlocked(lock);
    std::unique_lock sleeping(std::move(own));
    bool timedOut = false;
    if (deadline == std::chrono::time_point<Clock, Duration>::max()) {
      cv_.wait(sleeping);
    } else {
      timedOut = cv_.wait_until(sleeping, deadline) == std::cv_status::timeout;
    }
    return !timedOut && !(stop != nullptr && stop->stop_requested());
  }

  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace tarnwick
