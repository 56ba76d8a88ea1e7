#include "gateway_tunnel.h"

#include <tuple>

#include "gateway_buffer_pool.h"
#include "gateway_io.h"

namespace tarnwick::sim {

using asio::ip::tcp;

Tunnel::Tunnel(tcp::socket& client, tcp::socket& target, GatewaySession& session)
    : client_(client), target_(target), session_(session) {}

asio::awaitable<void> Tunnel::run() {
  using namespace asio::experimental::awaitable_operators;
  co_await (pump(client_, target_) && pump(target_, client_));
}

asio::awaitable<void> Tunnel::pump(tcp::socket& from, tcp::socket& to) {
  std::error_code ec;
  from.non_blocking(true, ec);
  while (!ec) {
    // Wait for data without a buffer, then copy while data keeps coming.
    std::tie(ec) = co_await from.async_wait(tcp::socket::wait_read, nothrow);
    if (ec) break;
    CopyBuffer buffer;
    for (;;) {
      std::size_t n = from.read_some(asio::buffer(buffer.data(), CopyBuffer::size), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec.clear();
        break;
      }
      if (ec == asio::error::eof) {
        to.shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      if (ec) break;
      if (!charge(n)) co_return;
      std::size_t written = 0;
      std::tie(ec, written) = co_await asio::async_write(to, asio::buffer(buffer.data(), n), nothrow);
      // A short read has most likely drained the socket: wait rather than read again for nothing.
      if (ec || n < CopyBuffer::size) break;
    }
  }
  cut();
}

asio::awaitable<bool> Tunnel::send(tcp::socket& to, std::string_view bytes) {
  if (!charge(bytes.size())) co_return false;
  // Stored before it is tested: GCC 12 miscompiles a co_await inside a condition.
  auto failed = co_await writeAll(to, bytes);
  if (failed) cut();
  co_return !failed;
}

bool chargeSession(GatewaySession& session, std::size_t n) {
  auto used = session.addBytes(static_cast<std::int64_t>(n));
  auto budget = session.byteBudget();
  return !(budget > 0 && used > budget) && !session.routeDead() && session.live();
}

bool Tunnel::charge(std::size_t n) {
  if (chargeSession(session_, n)) return true;
  cut();
  return false;
}

void Tunnel::cut() {
  std::error_code ignored;
  client_.close(ignored);
  target_.close(ignored);
}

}  // namespace tarnwick::sim
