#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// The most a gateway's answer head may take.
inline constexpr std::size_t kMaxAnswerHead = 64 * 1024;

/// What the proxy looks at in a gateway's answer to CONNECT.
struct GatewayAnswer {
  int code = 0;
  std::string status;      ///< code and reason text as the gateway wrote them ("403 Forbidden")
  std::string exitIP;      ///< the "X-Exit-IP" header; empty when absent
  bool routeDead = false;  ///< the "X-Route-Dead" header is exactly "true"
};

/// Where the answer head (status line, header lines, blank line) ends in
/// `bytes`, or none while more must be read. Lines end with "\n" or "\r\n".
std::optional<std::size_t> answerHeadEnd(std::string_view bytes);

/// Parses a complete answer head; an error for a malformed one.
Result<GatewayAnswer> parseGatewayAnswer(std::string_view head);

/// Reads and parses the answer head from the gateway. Bytes that came
/// after it are the tunnel's first bytes: they stay in `gateway.buffered`.
/// When given, `silent` tells whether the connection ended or failed before
/// a single byte of answer arrived.
Task<Result<GatewayAnswer>> readGatewayAnswer(Conn& gateway, bool* silent = nullptr);

}  // namespace tarnwick::proxy
