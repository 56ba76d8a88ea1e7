#pragma once

#include <chrono>
#include <string>

namespace tarnwick::control {

/// A session's uptime in whole seconds as "45s", "2m5s" or "1h0m0s": the
/// largest unit first, the smaller ones always written, no spaces.
std::string formatUptime(std::chrono::seconds uptime);

}  // namespace tarnwick::control
