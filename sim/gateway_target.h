#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "proxy/asio_compat.h"

namespace tarnwick::sim {

/// Where a request asks the gateway to go: a loopback address, or the
/// gateway's own echo endpoint.
struct Target {
  enum class Kind { loopback, echo };
  Kind kind = Kind::loopback;
  asio::ip::address_v4 address;  ///< for loopback targets
  std::uint16_t port = 0;
};

/// A plain HTTP request's target with the path to send to it.
struct ForwardTarget {
  Target target;
  std::string hostAndPort;  ///< as the request wrote it, for a missing Host field
  std::string path;         ///< origin form: path and query, at least "/"
};

/// Why a target is refused: the status to answer with (400 malformed, 403 not allowed) and its reason text.
struct TargetRefusal {
  int status;
  std::string reason;
};

/// Reads a CONNECT target "host:port". Only hosts on 127.0.0.0/8 ("localhost"
/// included) and the echo host are allowed, and the stand-ins for this machine
/// that confined commands' tests use: every name under ".test", 203.0.113.0/24,
/// 198.18.0.0/15 and [2001:db8::/32], all sent to 127.0.0.1 on the same port.
/// Nothing else is ever dialled.
tl::expected<Target, TargetRefusal> parseConnectTarget(std::string_view authority, std::string_view echoHost);

/// Reads a plain HTTP request's absolute target "http://host[:port][/path]",
/// under the same rules as a CONNECT target.
tl::expected<ForwardTarget, TargetRefusal> parseForwardTarget(std::string_view uri,
                                                              std::string_view echoHost);

}  // namespace tarnwick::sim
