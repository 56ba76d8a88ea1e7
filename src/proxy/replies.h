#pragma once

#include <string>
#include <string_view>

namespace tarnwick::proxy {

// The raw replies the proxy writes to a client, byte for byte. The client
// connection is closed after every one but the 200.
inline constexpr std::string_view kReply400 = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr std::string_view kReply503 = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
inline constexpr std::string_view kReply402 = "HTTP/1.1 402 Payment Required\r\n\r\nbalance_depleted";
inline constexpr std::string_view kReply502 = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
inline constexpr std::string_view kReply407 = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
inline constexpr std::string_view kReply200 = "HTTP/1.1 200 Connection Established\r\n\r\n";

/// "HTTP/1.1 <status>\r\n\r\n": a gateway's status code and reason text passed on.
inline std::string relayedStatusReply(std::string_view status) {
  std::string reply = "HTTP/1.1 ";
  reply.append(status);
  reply.append("\r\n\r\n");
  return reply;
}

}  // namespace tarnwick::proxy
