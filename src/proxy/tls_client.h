#pragma once

#include <asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// The TLS client settings for gateways: TLS 1.2 or later, certificates
/// verified against the system's trusted roots (OpenSSL honours
/// SSL_CERT_FILE and SSL_CERT_DIR), no client certificate. Built on first
/// use, since loading the roots costs time and memory; thread-safe.
class TlsClientContext {
 public:
  Result<asio::ssl::context*> get();

 private:
  std::once_flag once_;
  std::unique_ptr<asio::ssl::context> ctx_;
  std::optional<Error> error_;
};

/// Makes `stream` send `host` as the server name (unless it is an IP
/// address, which the server name may not be) and verify that the
/// certificate was issued for `host`.
Status prepareTlsClient(Conn::TlsStream& stream, const std::string& host);

}  // namespace tarnwick::proxy
