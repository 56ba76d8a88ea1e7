#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tarnwick::proxy {

/// "YYYY/MM/DD HH:MM:SS <message>" for a local time.
std::string logLine(const std::tm& local, std::string_view message);

/// Writes "accept error: <cause>" to standard error behind the local date and time.
void logAcceptError(std::string_view cause);

}  // namespace tarnwick::proxy
