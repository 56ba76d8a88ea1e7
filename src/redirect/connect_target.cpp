/*
 * Maps a redirected connection's original destination to its CONNECT target, turning reserved IPv4
 * addresses back into the names looked up.
 */
#include "redirect/connect_target.h"

#include <fmt/format.h>

namespace tarnwick::redirect {

std::optional<std::string> connectTargetFor(const Destination& destination, NameMap& names) {
  if (destination.v6 || !isReservedAddress(destination.ipv4Address())) return destination.hostAndPort();
  auto name = names.nameAt(destination.ipv4Address());
  if (!name) return std::nullopt;
  return fmt::format("{}:{}", *name, destination.port);
}

}  // namespace tarnwick::redirect
