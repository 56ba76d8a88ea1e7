#pragma once

#include <functional>

#include "mcp/dispatcher.h"

namespace tarnwick::mcp {

/// A non-blocking self-pipe that wakes the stdio loop from another thread or a signal
/// relay: writing to it is all `wake` does.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void wake() noexcept;
  [[nodiscard]] int fd() const { return fds_[0]; }
  /// Empties the pipe.
  void drain() noexcept;

 private:
  int fds_[2] = {-1, -1};
};

/// Why the loop ended.
enum class LoopEnd { InputClosed, OutputClosed, Stopped };

/// What the loop asks its owner.
struct LoopHooks {
  /// After every wake-up and every message: true ends the loop.
  std::function<bool()> stopRequested;
  /// After a wake-up, before `stopRequested` is asked.
  std::function<void()> onWake;
};

/// Serves MCP over `in` and `out` (one JSON-RPC message per line each way) until the
/// input ends, the output fails, or the hooks ask to stop. Messages are handled one at a
/// time, in order.
LoopEnd serveLines(int in, int out, Dispatcher& dispatcher, Waker& waker, const LoopHooks& hooks);

}  // namespace tarnwick::mcp
