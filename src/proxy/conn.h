#pragma once

#include <memory>
#include <string>

#include "proxy/asio_compat.h"

namespace tarnwick::proxy {

/// One end of a tunnel: a TCP connection, optionally under TLS, with bytes
/// already taken from it (`buffered`) that the relay passes on before anything
/// read later. Belongs to one event loop; not thread-safe.
class Conn {
 public:
  using TlsStream = asio::ssl::stream<TcpSocket&>;

  /// Takes a connected socket and prepares it (see `prepareSocket`).
  explicit Conn(TcpSocket socket) : socket_(std::move(socket)) {
    if (socket_.is_open()) prepareSocket();
  }
  /// A connection still to be opened on `ex`.
  explicit Conn(const Executor& ex) : socket_(ex) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  [[nodiscard]] TcpSocket& socket() { return socket_; }
  /// The TLS layer over the socket, or null for plain TCP.
  [[nodiscard]] TlsStream* tls() { return tls_.get(); }
  [[nodiscard]] bool plainTcp() const { return tls_ == nullptr; }

  /// Puts a TLS client layer over the socket (before its handshake).
  TlsStream& startTls(asio::ssl::context& ctx) {
    tls_ = std::make_unique<TlsStream>(socket_, ctx);
    return *tls_;
  }

  /// Shuts down the sending direction of a plain TCP connection (a TLS
  /// layer cannot pass a half-close on without a full shutdown exchange).
  void shutdownSend() {
    asio::error_code ignored;
    if (plainTcp()) socket_.shutdown(TcpSocket::shutdown_send, ignored);
  }

  /// Non-blocking mode lets the relay read what is there without waiting;
  /// no delay sends small writes at once, as every TCP peer of ours expects.
  void prepareSocket() {
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  }

  /// Closes the socket; pending operations end with an error. Harmless twice.
  void close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  /// Closes the socket with a reset rather than an orderly end.
  void reset() {
    asio::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    close();
  }

  /// A client that never spoke HTTP to the proxy (a redirected connection):
  /// a refusal is a reset, never a reply it could mistake for its peer's bytes.
  bool resetOnRefusal = false;

  /// Bytes that arrived ahead of the relay; reads give them first.
  std::string buffered;

 private:
  TcpSocket socket_;
  std::unique_ptr<TlsStream> tls_;
};

}  // namespace tarnwick::proxy
