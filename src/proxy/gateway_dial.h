#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "proxy/asio_compat.h"
#include "proxy/conn.h"
#include "proxy/tls_client.h"

namespace tarnwick::proxy {

/// A "host:port" address taken apart; an IPv6 host loses its brackets.
struct HostPort {
  std::string host;
  std::string port;
};

/// Splits "host:port" or "[v6]:port"; an error when there is no port or
/// the host holds a colon outside brackets.
Result<HostPort> splitHostPort(std::string_view address);

/// What a dial needs besides the address.
struct DialSettings {
  TlsClientContext* tls = nullptr;  ///< the TLS settings, used only for TLS gateways
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(10);
  /// When set and true between two steps, the dial gives up (its owner was aborted).
  const bool* abandoned = nullptr;
};

/// Opens a connection to the gateway at `address` into `gateway`, under
/// TLS when `tls` is set. One time limit covers the TCP connect and the
/// TLS handshake together (a host name's lookup finishes first, bounded by
/// the system resolver). On failure `gateway` is left closed.
Task<Status> dialGatewayWith(std::unique_ptr<Conn>& gateway, std::string address, bool tls,
                             DialSettings settings);

}  // namespace tarnwick::proxy
