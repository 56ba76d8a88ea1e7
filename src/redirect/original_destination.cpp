/*
 * Converts between a host-order IPv4 number and a destination's byte array, which holds the
 * address in network order, and renders the destination as text with IPv6 in brackets.
 */
#include "redirect/original_destination.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

namespace tarnwick::redirect {

Destination Destination::ipv4(std::uint32_t address, std::uint16_t port) {
  Destination d;
  // Most significant byte first: 0xCB007105 gives bytes 203, 0, 113, 5.
  d.address = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
               static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  d.port = port;
  return d;
}

std::uint32_t Destination::ipv4Address() const {
  if (v6) return 0;
  return static_cast<std::uint32_t>(address[0]) << 24 | static_cast<std::uint32_t>(address[1]) << 16 |
         static_cast<std::uint32_t>(address[2]) << 8 | address[3];
}

std::string Destination::hostAndPort() const {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
  return v6 ? fmt::format("[{}]:{}", text, port) : fmt::format("{}:{}", text, port);
}

}  // namespace tarnwick::redirect
