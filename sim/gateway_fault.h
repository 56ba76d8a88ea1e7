#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tarnwick::sim {

/// How the gateway misbehaves on purpose, for tests of the client's handling.
enum class GatewayFaultMode {
  none,         ///< serves as usual
  refuse,       ///< stops listening: new connections are refused
  silent,       ///< accepts and never answers
  garbage,      ///< answers a request with a head that is not HTTP
  partialHead,  ///< answers the first part of a 200 head, then stalls
  reset,        ///< tunnels pass `afterBytes` to the client, then both connections are reset
  close,        ///< tunnels pass `afterBytes` to the client, then both connections are closed
  stall,        ///< tunnels pass `afterBytes` to the client, then nothing moves either way
};

/// A fault switched on for the connections accepted from then on.
struct GatewayFault {
  GatewayFaultMode mode = GatewayFaultMode::none;
  /// Bytes a tunnel carries towards the client before a mid-transfer fault strikes.
  std::size_t afterBytes = 4096;

  /// True for the modes that strike inside an established tunnel.
  [[nodiscard]] bool midTransfer() const {
    return mode == GatewayFaultMode::reset || mode == GatewayFaultMode::close ||
           mode == GatewayFaultMode::stall;
  }
};

/// The mode of a name: "none", "refuse", "silent", "garbage", "partial_head",
/// "reset", "close" or "stall".
Result<GatewayFaultMode> gatewayFaultMode(std::string_view name);

/// What a gateway with the `garbage` fault answers: bytes that are no HTTP
/// status line, ended by an empty line.
inline constexpr std::string_view kGarbageAnswer = "\x16\x03\x01 \xff\xfe not a gateway\r\n\r\n";

/// The first part of a 200 head that a gateway with the `partialHead` fault sends.
inline constexpr std::string_view kPartialHead = "HTTP/1.1 200 Connection Established\r\nX-Exit-";

}  // namespace tarnwick::sim
