#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// The TLS client settings for gateways: TLS 1.2 or later, certificates
/// verified against the system's trusted roots (OpenSSL honours
/// SSL_CERT_FILE and SSL_CERT_DIR), no client certificate. Built on first
/// use, since loading the roots costs time and memory; thread-safe.
///
/// It also keeps the latest TLS session of each gateway (by its address),
/// so that a later connection to the same gateway resumes it and saves a
/// round trip. A session is only ever offered to the gateway it came from.
class TlsClientContext {
 public:
  TlsClientContext() = default;
  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  Result<asio::ssl::context*> get();

  /// Makes `stream` send `host` as the server name (unless it is an IP
  /// address, which the server name may not be), verify that the
  /// certificate was issued for `host`, offer the session saved for
  /// `gateway` ("host:port") and save the sessions the gateway hands out.
  Status prepare(Conn::TlsStream& stream, const std::string& host, const std::string& gateway);

 private:
  // The saved session of one gateway; lives as long as the context.
  struct SessionSlot {
    TlsClientContext* owner = nullptr;
    SSL_SESSION* session = nullptr;
  };
  static int saveSession(SSL* ssl, SSL_SESSION* session);
  SessionSlot& slotFor(const std::string& gateway);

  std::once_flag once_;
  std::unique_ptr<asio::ssl::context> ctx_;
  std::optional<Error> error_;
  std::mutex sessionsMu_;  // guards sessions_ and every slot's session
  std::map<std::string, std::unique_ptr<SessionSlot>> sessions_;
};

}  // namespace tarnwick::proxy
