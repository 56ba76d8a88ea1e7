/*
 * Blocks a set of signals and takes each one synchronously with sigwait on a thread of the relay's
 * own. Under a mutex the relay records the first signal, then requests stop, wakes waiters and
 * calls the forward function outside the lock. The destructor sets a closing flag and wakes the
 * thread with one of its own signals.
 */
#include "process/signal_relay.h"

#include <signal.h>
#include <unistd.h>

#include "common/stop_token.h"

namespace tarnwick::process {

SignalRelay::SignalRelay(std::initializer_list<int> signals) : signals_(signals) {
  sigemptyset(&set_);
  for (int sig : signals_) sigaddset(&set_, sig);
  // The mask must be set before the thread starts: the new thread inherits it, so sigwait receives
  // these signals and their default action never runs.
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  thread_ = std::thread([this] { receive(); });
}

SignalRelay::~SignalRelay() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  // A signal aimed at the thread itself wakes its sigwait; nothing else sees it.
  pthread_kill(thread_.native_handle(), signals_.front());
  thread_.join();
}

void SignalRelay::receive() {
  for (;;) {
    int sig = 0;
    if (sigwait(&set_, &sig) != 0) continue;
    Forward forward;
    {
      std::lock_guard lock(mu_);
      // The destructor's wake-up signal ends the loop here, before it could be taken as the first
      // signal.
      if (closing_) return;
      if (!first_) first_ = sig;
      forward = forward_;
    }
    stop_.request_stop();
    arrived_.notify_all();
    // This runs without the lock: mu_ is not recursive, so a forward that called setForward or
    // received would otherwise deadlock.
    if (forward) forward(sig);
  }
}

std::optional<int> SignalRelay::setForward(Forward forward) {
  std::lock_guard lock(mu_);
  forward_ = std::move(forward);
  return first_;
}

std::optional<int> SignalRelay::received() const {
  std::lock_guard lock(mu_);
  return first_;
}

int SignalRelay::wait() {
  std::unique_lock lock(mu_);
  arrived_.wait(lock, [this] { return first_.has_value(); });
  return *first_;
}

std::optional<int> SignalRelay::waitUnless(StopToken other) {
  std::unique_lock lock(mu_);
  arrived_.wait(lock, other, [this] { return first_.has_value(); });
  return first_;
}

void dieOfSignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::raise(signal);
  // The raised signal stays pending while it is blocked and is delivered on unblock. Signals whose
  // default action does not terminate the process fall through to _exit, e.g. 15 exits with 143.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal);
}

}  // namespace tarnwick::process
