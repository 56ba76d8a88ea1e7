#pragma once

#include <chrono>
#include <string_view>

#include "common/error.h"

namespace tarnwick::cli {

/// The period of `proxy --rotate-every`: whole numbers with the units h, m and s, one or
/// more ("90s", "10m", "1h", "1h30m"), together at least one second. Fails with
/// "invalid --rotate-every "<text>": use a duration such as 90s, 10m or 1h".
Result<std::chrono::seconds> parseRotateEvery(std::string_view text);

/// A duration flag read as parseRotateEvery reads it, its error naming `flag`.
Result<std::chrono::seconds> parseDuration(std::string_view text, std::string_view flag);

}  // namespace tarnwick::cli
