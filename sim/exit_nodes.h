#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/records.h"

namespace tarnwick::sim {

/// How many exit nodes of an IP type the catalogue offers in a country, or
/// in one of its cities when `city` is not empty ("mix" counts both types).
/// Countries and cities are matched exactly; unknown ones offer none.
std::int64_t exitNodeCount(const api::LocationsResponse& catalogue, std::string_view country, std::string_view city,
                           std::string_view ipType);

/// The exit IP of node `node` of that place: a documentation address, the
/// same for the same place and node, different for different nodes.
std::string exitIPOf(std::string_view country, std::string_view ipType, std::int64_t node);

/// True for the IP types the service knows.
bool knownIPType(std::string_view ipType);

}  // namespace tarnwick::sim
