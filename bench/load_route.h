#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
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

/// TLS towards a proxy that speaks it (a TLS gateway reached straight):
/// the CA to trust, and the latest session the proxy handed out, which the
/// next connection resumes as the proxies under test resume theirs.
class ClientTls {
 public:
  explicit ClientTls(const std::string& caFile);
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  [[nodiscard]] asio::ssl::context& context() { return context_; }
  /// Offers the saved session on `ssl`, if there is one.
  void offerSession(SSL* ssl) const;

 private:
  static int saveSession(SSL* ssl, SSL_SESSION* session);

  asio::ssl::context context_;
  SSL_SESSION* session_ = nullptr;
};

/// Where a load client goes and how.
struct Route {
  Mode mode = Mode::connect;
  asio::ip::tcp::endpoint proxy;  ///< unused in direct mode
  asio::ip::tcp::endpoint target;
  std::string proxyAuth;           ///< a "Proxy-Authorization" value to send, or ""
  std::shared_ptr<ClientTls> tls;  ///< the proxy is spoken to in TLS; null: plain TCP
};

/// A load client's connection to its first hop: plain TCP, or TLS over it
/// when the route says so. Neither copied nor moved (the TLS layer refers
/// to the socket); keep it where it was made.
class Link {
 public:
  explicit Link(const asio::any_io_executor& ex) : socket_(ex) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  [[nodiscard]] asio::ip::tcp::socket& socket() { return socket_; }
  /// The TLS handshake as a client, verifying the certificate for `host`.
  asio::awaitable<std::error_code> startTls(ClientTls& tls, const std::string& host);
  asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(asio::mutable_buffer buffer);
  asio::awaitable<std::error_code> writeAll(std::string_view bytes);

 private:
  asio::ip::tcp::socket socket_;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
};

/// Parses "host:port" with a numeric IPv4 host.
asio::ip::tcp::endpoint parseEndpoint(const std::string& text);

/// Parses "connect", "http", "direct" or "socks".
Mode parseMode(const std::string& text);

/// "Basic " and the Base64 of "_:token" (of "user:token" with a user), or "" for neither.
std::string proxyAuthFor(const std::string& token, const std::string& user = "");

/// Opens a connection on which an HTTP request to the target may be sent:
/// for connect mode, once the proxy has answered the CONNECT with 200; for
/// socks mode, once it has answered the SOCKS5 request with success.
asio::awaitable<std::error_code> openRoute(Link& link, const Route& route);

/// A GET request for `path` as the route's mode wants it written.
std::string getRequest(const Route& route, const std::string& path, bool close);

/// Reads one whole response (head and body) and drops it; gives the number
/// of body bytes, or an error. `buffer` may hold bytes already read.
asio::awaitable<std::pair<std::error_code, std::size_t>> readResponse(Link& link, std::string& buffer);

/// Seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start);

}  // namespace tarnwick::bench
