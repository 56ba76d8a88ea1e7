#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>

#include "sim/gateway_asio.h"

namespace tarnwick::bench {

/// How a load client reaches the target server.
enum class Mode {
  connect,  ///< a CONNECT tunnel through the proxy, then HTTP inside it
  http,     ///< plain HTTP with an absolute target, forwarded by the proxy
  direct,   ///< straight to the target, no proxy at all (the reference)
  socks,    ///< a SOCKS5 CONNECT (no authentication) through the proxy, then HTTP inside it
};

/// Where a load client goes and how.
struct Route {
  Mode mode = Mode::connect;
  asio::ip::tcp::endpoint proxy;  ///< unused in direct mode
  asio::ip::tcp::endpoint target;
  std::string proxyAuth;  ///< a "Proxy-Authorization" value to send, or ""
};

/// Parses "host:port" with a numeric IPv4 host.
asio::ip::tcp::endpoint parseEndpoint(const std::string& text);

/// Parses "connect", "http", "direct" or "socks".
Mode parseMode(const std::string& text);

/// "Basic " and the Base64 of "_:token", or "" for an empty token.
std::string proxyAuthFor(const std::string& token);

/// Opens a connection on which an HTTP request to the target may be sent:
/// for connect mode, once the proxy has answered the CONNECT with 200; for
/// socks mode, once it has answered the SOCKS5 request with success.
asio::awaitable<std::error_code> openRoute(asio::ip::tcp::socket& socket, const Route& route);

/// A GET request for `path` as the route's mode wants it written.
std::string getRequest(const Route& route, const std::string& path, bool close);

/// Reads one whole response (head and body) and drops it; gives the number
/// of body bytes, or an error. `buffer` may hold bytes already read.
asio::awaitable<std::pair<std::error_code, std::size_t>> readResponse(asio::ip::tcp::socket& socket,
                                                                      std::string& buffer);

/// Seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start);

}  // namespace tarnwick::bench
