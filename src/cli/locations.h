#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "common/error.h"

namespace tarnwick::cli {

/// The common start of `countries` and `cities`: checks the format, loads the
/// configuration, insists on an API key and asks for the catalogue, printing
/// each problem in the user's words.
Result<api::LocationsResponse> fetchLocations(std::string_view format);

/// "✓ (count)" when there are IPs of a type, else "—".
std::string ipCountCell(std::int64_t count);

/// The city names joined with ", ", cut to 37 bytes and "..." when longer than 40 bytes.
std::string cityListCell(const std::optional<std::vector<api::City>>& cities);

}  // namespace tarnwick::cli
