#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::cli {

/// Guards the child of `run` while it runs: when the proxy reports its upstream dead, the
/// route is cut (new connections refused, open tunnels closed) and the child's process
/// group gets SIGTERM, then SIGKILL when it has not ended `killAfter` later.
///
/// `onUpstreamDead` is the session's hook and runs on the proxy's threads: it never
/// blocks. The escalation waits on a thread of the watcher's own, ended by `childEnded`.
class RunWatcher {
 public:
  /// group: the child's process group; cutRoute: marks the route dead and cuts the
  /// tracked tunnels.
  RunWatcher(pid_t group, std::function<void()> cutRoute,
             std::chrono::milliseconds killAfter = std::chrono::seconds(5));
  /// Calls childEnded.
  ~RunWatcher();
  RunWatcher(const RunWatcher&) = delete;
  RunWatcher& operator=(const RunWatcher&) = delete;

  /// The upstream-dead hook; the reason is not used. Every call while the child runs
  /// cuts the route, signals the group and prints the notice again.
  void onUpstreamDead(const std::string& reason);
  /// The child's wait has returned: later reports do nothing, the escalation ends unfired.
  void childEnded();
  /// True once a report has signalled the child.
  [[nodiscard]] bool fired() const { return fired_.load(); }

 private:
  void escalate();

  const pid_t group_;
  const std::function<void()> cutRoute_;
  const std::chrono::milliseconds killAfter_;
  std::atomic<bool> running_{true};
  std::atomic<bool> fired_{false};
  std::mutex mu_;  // guards done_ and killAt_
  std::condition_variable wake_;
  bool done_ = false;
  std::optional<std::chrono::steady_clock::time_point> killAt_;
  std::thread escalation_;
};

}  // namespace tarnwick::cli
