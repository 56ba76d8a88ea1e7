#pragma once

#include <chrono>

namespace tarnwick {

/// Waits until `fd` is ready for `events` (poll's POLLIN, POLLOUT) or `deadline` passes;
/// a signal does not cut the wait short. False on time-out or a poll failure.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace tarnwick
