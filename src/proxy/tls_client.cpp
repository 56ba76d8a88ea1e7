#include "proxy/tls_client.h"

#include <openssl/ssl.h>

#include <asio/ip/address.hpp>
#include <asio/ssl/host_name_verification.hpp>

namespace tarnwick::proxy {

Result<asio::ssl::context*> TlsClientContext::get() {
  std::call_once(once_, [this] {
    try {
      auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      asio::error_code ec;
      ctx->set_default_verify_paths(ec);
      if (!ec) ctx->set_verify_mode(asio::ssl::verify_peer, ec);
      if (!ec && SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
        ec = asio::error::invalid_argument;
      }
      if (ec) {
        error_ = Error("tls setup: " + ec.message(), ec);
        return;
      }
      ctx_ = std::move(ctx);
    } catch (const std::exception& e) {
      error_ = Error(std::string("tls setup: ") + e.what());
    }
  });
  if (error_) return tl::unexpected(*error_);
  return ctx_.get();
}

Status prepareTlsClient(Conn::TlsStream& stream, const std::string& host) {
  asio::error_code ec;
  stream.set_verify_mode(asio::ssl::verify_peer, ec);
  if (!ec) stream.set_verify_callback(asio::ssl::host_name_verification(host), ec);
  if (ec) return fail(Error("tls setup: " + ec.message(), ec));
  asio::error_code notAddress;
  (void)asio::ip::make_address(host, notAddress);
  if (notAddress && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1) {
    return fail("tls setup: cannot set server name");
  }
  return {};
}

}  // namespace tarnwick::proxy
