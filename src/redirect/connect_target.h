#pragma once

#include <optional>
#include <string>

#include "redirect/name_map.h"
#include "redirect/original_destination.h"

namespace tarnwick::redirect {

/// The CONNECT target for a redirected connection: the name behind an address
/// of the reserved range ("example.com:443"), otherwise the address itself.
/// None for a reserved address that no name holds: the connection is refused
/// rather than sent to an address that means nothing outside.
std::optional<std::string> connectTargetFor(const Destination& destination, NameMap& names);

}  // namespace tarnwick::redirect
