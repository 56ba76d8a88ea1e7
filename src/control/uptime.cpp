/*
 * Formats a duration as compact hours, minutes and seconds, with negative values clamped to zero.
 */
#include "control/uptime.h"

#include <fmt/format.h>

namespace tarnwick::control {

std::string formatUptime(std::chrono::seconds uptime) {
  const auto total = std::max<std::int64_t>(0, uptime.count());
  const std::int64_t hours = total / 3600;
  const std::int64_t minutes = total % 3600 / 60;
  const std::int64_t seconds = total % 60;
  // 7265s gives 2h1m5s.
  if (hours > 0) return fmt::format("{}h{}m{}s", hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}m{}s", minutes, seconds);
  return fmt::format("{}s", seconds);
}

}  // namespace tarnwick::control
