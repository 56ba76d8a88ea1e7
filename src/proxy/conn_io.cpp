/*
 * Reads and writes through the TLS layer when there is one, otherwise through the raw socket.
 * Errors come back as values and are never thrown.
 */
#include "proxy/conn_io.h"

#include "proxy/asio_compat.h"

namespace tarnwick::proxy {

Task<std::error_code> writeAll(Conn& conn, std::string_view bytes) {
  auto buffer = asio::buffer(bytes.data(), bytes.size());
  if (auto* tls = conn.tls()) {
    // async_write keeps writing until every byte is sent or an error stops it, so the count is not
    // needed.
    auto [ec, n] = co_await asio::async_write(*tls, buffer, use_nothrow);
    co_return ec;
  }
  auto [ec, n] = co_await asio::async_write(conn.socket(), buffer, use_nothrow);
  co_return ec;
}

Task<std::tuple<std::error_code, std::size_t>> readSome(Conn& conn, asio::mutable_buffer buffer) {
  if (auto* tls = conn.tls()) co_return co_await tls->async_read_some(buffer, use_nothrow);
  co_return co_await conn.socket().async_read_some(buffer, use_nothrow);
}

bool isEndOfStream(const std::error_code& ec) {
  // stream_truncated means a TLS peer dropped TCP without close_notify; it counts as an orderly
  // end here.
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace tarnwick::proxy
