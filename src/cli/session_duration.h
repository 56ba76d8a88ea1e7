#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::cli {

/// The instant an RFC 3339 text names ("2025-03-04T10:20:30+01:00", "...Z", optional
/// fractional seconds), or nullopt when it is not one.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

/// The age of a session that started at `startTime` (RFC 3339): "59s", "1m", "3h5m";
/// "?" when the text does not parse. A start in the future counts as "0s".
std::string sessionDuration(std::string_view startTime,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tarnwick::cli
