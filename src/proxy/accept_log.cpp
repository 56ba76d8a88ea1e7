/*
 * Formats lines stamped with the local time and writes accept errors through the display.
 */
#include "proxy/accept_log.h"

#include <fmt/format.h>

#include "display/display.h"

namespace tarnwick::proxy {

std::string logLine(const std::tm& local, std::string_view message) {
  // tm counts years from 1900 and months from 0, so tm_mon 0 prints "01".
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, message);
}

void logAcceptError(std::string_view cause) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills this local tm, not a shared static one.
  localtime_r(&now, &local);
  const std::string line = logLine(local, fmt::format("accept error: {}", cause));
  display::writeLines(line);  // erases a spinner's line first
}

}  // namespace tarnwick::proxy
