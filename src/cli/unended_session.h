#pragma once

#include <chrono>
#include <cstdint>

namespace tarnwick::cli {

/// After "Failed to end session": what tarnwick measured itself of the session (time since
/// `start` and `bytesUsed` through its proxy), marked as measured locally, and how to check
/// the session with the service later.
void reportUnendedSession(std::chrono::system_clock::time_point start, std::int64_t bytesUsed);

}  // namespace tarnwick::cli
