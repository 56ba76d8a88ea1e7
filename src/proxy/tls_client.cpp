#include "proxy/tls_client.h"

#include <openssl/ssl.h>

#include "proxy/asio_compat.h"
#include "proxy/trusted_roots.h"

namespace tarnwick::proxy {
namespace {

// Where an SSL object keeps the slot its sessions go to.
int slotIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

TlsClientContext::~TlsClientContext() {
  for (auto& [gateway, slot] : sessions_) {
    if (slot->session != nullptr) SSL_SESSION_free(slot->session);
  }
}

Result<asio::ssl::context*> TlsClientContext::get() {
  std::call_once(once_, [this] {
    try {
      auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      asio::error_code ec;
      if (!LoadTrustedRoots(ctx->native_handle(), SystemRootPlaces())) ec = asio::error::invalid_argument;
      if (!ec) ctx->set_verify_mode(asio::ssl::verify_peer, ec);
      if (!ec && SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
        ec = asio::error::invalid_argument;
      }
      if (ec) {
        error_ = Error("tls setup: " + ec.message(), ec);
        return;
      }
      // Sessions are kept here, per gateway, not in OpenSSL's own cache.
      SSL_CTX_set_session_cache_mode(ctx->native_handle(),
                                     SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
      SSL_CTX_sess_set_new_cb(ctx->native_handle(), &TlsClientContext::saveSession);
      ctx_ = std::move(ctx);
    } catch (const std::exception& e) {
      error_ = Error(std::string("tls setup: ") + e.what());
    }
  });
  if (error_) return tl::unexpected(*error_);
  return ctx_.get();
}

Status TlsClientContext::prepare(Conn::TlsStream& stream, const std::string& host,
                                 const std::string& gateway) {
  asio::error_code ec;
  stream.set_verify_mode(asio::ssl::verify_peer, ec);
  if (!ec) stream.set_verify_callback(asio::ssl::host_name_verification(host), ec);
  if (ec) return fail(Error("tls setup: " + ec.message(), ec));
  SSL* ssl = stream.native_handle();
  asio::error_code notAddress;
  (void)asio::ip::make_address(host, notAddress);
  if (notAddress && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return fail("tls setup: cannot set server name");
  }
  std::lock_guard lock(sessionsMu_);
  SessionSlot& slot = slotFor(gateway);
  SSL_set_ex_data(ssl, slotIndex(), &slot);
  // A session that cannot be offered only costs the round trip it would have saved.
  if (slot.session != nullptr) (void)SSL_set_session(ssl, slot.session);
  return {};
}

TlsClientContext::SessionSlot& TlsClientContext::slotFor(const std::string& gateway) {
  auto& slot = sessions_[gateway];
  if (!slot) slot = std::make_unique<SessionSlot>(SessionSlot{this, nullptr});
  return *slot;
}

// OpenSSL hands over every new session (after a full handshake, and each
// ticket a TLS 1.3 gateway sends); the latest one is kept.
int TlsClientContext::saveSession(SSL* ssl, SSL_SESSION* session) {
  auto* slot = static_cast<SessionSlot*>(SSL_get_ex_data(ssl, slotIndex()));
  if (slot == nullptr) return 0;
  std::lock_guard lock(slot->owner->sessionsMu_);
  if (slot->session != nullptr) SSL_SESSION_free(slot->session);
  slot->session = session;
  return 1;  // the reference is ours now
}

}  // namespace tarnwick::proxy
