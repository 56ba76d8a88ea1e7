/*
 * Polls one descriptor until it is ready or the deadline passes, retrying when a signal
 * interrupts.
 */
#include "common/wait_ready.h"

#include <poll.h>

#include <cerrno>

namespace tarnwick {

bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // Truncation to milliseconds makes a remainder under 1 ms count as timed out.
    if (left <= milliseconds(0)) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace tarnwick
