#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarnwick::redirect {

/// Where a redirected connection was going: an IPv4 or IPv6 address and a port.
struct Destination {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  ///< IPv4 in the first four bytes
  std::uint16_t port = 0;

  static Destination ipv4(std::uint32_t address, std::uint16_t port);
  /// The IPv4 address in host order (0 for IPv6).
  [[nodiscard]] std::uint32_t ipv4Address() const;
  /// "203.0.113.5:443" or "[2001:db8::5]:443".
  [[nodiscard]] std::string hostAndPort() const;
};

}  // namespace tarnwick::redirect
