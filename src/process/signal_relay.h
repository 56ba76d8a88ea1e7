#pragma once

#include <pthread.h>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/stop_token.h"
#include "common/stoppable_condition.h"

namespace tarnwick::process {

/// Takes termination signals (SIGINT, SIGTERM, ...) away from their default action for
/// the rest of the process's life: they are blocked in the constructing thread, and so in
/// every thread it starts afterwards, and received one by one on a thread of the relay's own.
/// Construct it before starting any thread that must not take them.
///
/// The relay remembers the first signal, requests stop on its stop token, and hands every
/// signal to the forward function when one is set (for example to pass it on to a child).
class SignalRelay {
 public:
  using Forward = std::function<void(int signal)>;

  explicit SignalRelay(std::initializer_list<int> signals);
  /// Ends the receiving thread. The signals stay blocked: a late one is dropped.
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  /// Replaces the forward function; it runs on the relay's thread. Returns the first
  /// signal if one arrived before: that one the new function never sees.
  std::optional<int> setForward(Forward forward);
  /// Requested when the first signal arrives.
  [[nodiscard]] StopToken stopToken() const { return stop_.get_token(); }
  /// The first signal received so far, if any.
  [[nodiscard]] std::optional<int> received() const;
  /// Blocks until a signal has arrived; returns the first one.
  int wait();
  /// Blocks until a signal has arrived or `other` is stopped, whichever comes first;
  /// returns the first signal, or none when `other` ended the wait.
  std::optional<int> waitUnless(StopToken other);

 private:
  void receive();

  sigset_t set_{};
  std::vector<int> signals_;
  mutable std::mutex mu_;
  StoppableCondition arrived_;
  std::optional<int> first_;
  Forward forward_;
  bool closing_ = false;
  StopSource stop_;
  std::thread thread_;
};

/// Ends the process as the signal's default action would (after the caller has cleaned
/// up): restores the default action, unblocks the signal and raises it.
[[noreturn]] void dieOfSignal(int signal);

}  // namespace tarnwick::process
