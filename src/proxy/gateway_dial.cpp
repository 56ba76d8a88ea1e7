/*
 * Opens a connection to a gateway given as "host:port". The address is split, a numeric host skips
 * the resolver, and each resolved endpoint is tried in turn, followed by a TLS handshake when
 * asked. dialGatewayWith arms one close deadline over these steps. Between endpoints the steps
 * check its expired flag and the caller's abandoned flag. Once the steps end, a passed deadline
 * turns any result into "i/o timeout", and every failure leaves the connection closed, with the
 * address in the error prefix.
 */
#include "proxy/gateway_dial.h"

#include <unistd.h>

#include <tuple>
#include <vector>

#include "proxy/asio_compat.h"
#include "proxy/close_deadline.h"
#include "proxy/socket_fd.h"

namespace tarnwick::proxy {
namespace {

using asio::ip::tcp;

Result<std::vector<tcp::endpoint>> numericEndpoints(const HostPort& hp) {
  asio::error_code ec;
  const auto address = asio::ip::make_address(hp.host, ec);
  if (ec) return fail("not numeric");
  unsigned port = 0;
  for (char c : hp.port) {
    // The value is checked after each digit, so "70000" fails at its fifth digit, while it still
    // fits in an unsigned.
    if (c < '0' || c > '9' || (port = port * 10 + unsigned(c - '0')) > 65535) return fail("not numeric");
  }
  // An empty port skips the loop with 0, so it is refused here.
  if (hp.port.empty()) return fail("not numeric");
  return std::vector<tcp::endpoint>{tcp::endpoint(address, static_cast<unsigned short>(port))};
}

Task<Result<std::vector<tcp::endpoint>>> resolve(HostPort hp) {
  // A literal address returns at once, without creating a resolver.
  if (auto numeric = numericEndpoints(hp)) co_return numeric;
  TcpResolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(hp.host, hp.port, use_nothrow);
  if (ec) co_return fail(Error("lookup " + hp.host + ": " + ec.message(), ec));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

// The steps under the time limit: lookup, connect, TLS handshake (resuming
// the gateway's last session when there is one). The limit closes the
// connection when it passes; `expired` keeps a lookup that outlasted it
// from opening another.
Task<Status> connectSteps(Conn& conn, HostPort hp, std::string address, TlsClientContext* tls,
                          asio::ssl::context* tlsContext, const bool* abandoned, const bool* expired) {
  auto endpoints = co_await resolve(hp);
  if (!endpoints) co_return tl::unexpected(endpoints.error());
  // Starts as host_not_found so that an empty endpoint list fails. Otherwise it holds the last
  // endpoint's error.
  std::error_code ec = asio::error::host_not_found;
  for (const auto& endpoint : *endpoints) {
    if (*expired) co_return fail("i/o timeout");
    if (abandoned != nullptr && *abandoned)
      co_return fail(Error("abandoned", asio::error::operation_aborted));
    // Drops the previous endpoint's failed socket before opening another.
    conn.close();
    const int fd = openStreamSocket(endpoint.protocol().family(), ec);
    if (fd < 0) continue;
    conn.socket().assign(endpoint.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    conn.prepareSocket();
    std::tie(ec) = co_await conn.socket().async_connect(endpoint, use_nothrow);
    // An abort, which is how the deadline's close shows up, ends the loop instead of trying the
    // next endpoint. The caller then reports the timeout.
    if (!ec || ec == asio::error::operation_aborted) break;
  }
  if (ec) co_return fail(Error(ec.message(), ec));
  if (tlsContext == nullptr) co_return Status{};
  auto& stream = conn.startTls(*tlsContext);
  // The host name and the whole address reach the TLS setup before the handshake.
  if (auto st = tls->prepare(stream, hp.host, address); !st) co_return st;
  auto [handshakeEc] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_nothrow);
  if (handshakeEc) co_return fail(Error("tls: " + handshakeEc.message(), handshakeEc));
  co_return Status{};
}

}  // namespace

Result<HostPort> splitHostPort(std::string_view address) {
  const auto missingPort = [&] {
    return fail("address " + std::string(address) + ": missing port in address");
  };
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string_view::npos)
      return fail("address " + std::string(address) + ": missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':') return missingPort();
    // "[::1]:443" gives host "::1" and port "443". "[::1]" alone fails for its missing port.
    return HostPort{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
  }
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return missingPort();
  // The last colon splits the address, so "a:b:80" leaves a colon in the host and is refused.
  if (address.substr(0, colon).find(':') != std::string_view::npos) {
    return fail("address " + std::string(address) + ": too many colons in address");
  }
  return HostPort{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

Task<Status> dialGatewayWith(std::unique_ptr<Conn>& gateway, std::string address, bool tls,
                             DialSettings settings) {
  const auto prefix = "dial gateway " + address;
  auto hp = splitHostPort(address);
  if (!hp) co_return tl::unexpected(hp.error().wrap(prefix));
  asio::ssl::context* tlsContext = nullptr;
  if (tls) {
    // A TLS dial with no TLS settings fails before any socket is opened.
    auto ctx = settings.tls != nullptr ? settings.tls->get() : fail("tls setup: no TLS settings");
    if (!ctx) co_return tl::unexpected(ctx.error().wrap(prefix));
    tlsContext = *ctx;
  }

  const auto ex = co_await asio::this_coro::executor;
  // The Conn exists before the deadline is armed, because the deadline closes it on expiry.
  gateway = std::make_unique<Conn>(ex);
  const auto deadline = CloseDeadline::arm(ex, *gateway, settings.timeout);
  Status status = co_await connectSteps(*gateway, std::move(*hp), address, settings.tls, tlsContext,
                                        settings.abandoned, deadline->expiredFlag());
  deadline->disarm();
  // A step that failed because the deadline closed its socket reports the timeout instead of its
  // own error.
  if (deadline->expired()) status = fail("i/o timeout");
  if (!status) {
    gateway->close();
    co_return tl::unexpected(status.error().wrap(prefix));
  }
  co_return status;
}

}  // namespace tarnwick::proxy
