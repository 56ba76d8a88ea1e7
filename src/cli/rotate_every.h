#pragma once

#include <chrono>
#include <string_view>

#include "common/error.h"

namespace tarnwick::cli {

/// The period of `proxy --rotate-every`: whole numbers with the units h, m and s, one or
/// more ("90s", "10m", "1h", "1h30m"), together at least one second. Fails with
/// "invalid --rotate-every "<text>": use a duration such as 90s, 10m or 1h".
Result<std::chrono::seconds> parseRotateEvery(std::string_view text);

}  // namespace tarnwick::cli
