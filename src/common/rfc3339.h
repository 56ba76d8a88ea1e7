#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarnwick {

/// The instant an RFC 3339 timestamp names ("2024-05-01T12:00:00Z",
/// "2024-05-01T14:00:00.5+02:00"), or nullopt when the text is not one.
std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view text);

}  // namespace tarnwick
