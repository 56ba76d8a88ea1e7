/*
 * Relays bytes both ways between a client socket and a target socket for one session, charging
 * every chunk to the session before it is forwarded. run starts one pump per direction and waits
 * for both. Each pump either splices through a leased kernel pipe or copies through a buffer. An
 * injected mid-transfer fault forces the copying path, since only that path checks the fault's
 * byte threshold. A failure, refused charge or fault ends in cut, which closes both sockets; an
 * end of input only half-closes the far side.
 */
#include "sim/gateway_tunnel.h"

#include <algorithm>
#include <tuple>

#include "sim/gateway_buffer_pool.h"
#include "sim/gateway_io.h"
#include "sim/gateway_pipe_pool.h"

#if TARNWICK_GATEWAY_SPLICE
#include <fcntl.h>
#endif

namespace tarnwick::sim {

using asio::ip::tcp;

Tunnel::Tunnel(tcp::socket& client, tcp::socket& target, GatewaySession& session, GatewayFault fault)
    : client_(client), target_(target), session_(session), fault_(fault) {
  // A fault that is not mid-transfer is cleared here, so later checks only need midTransfer.
  if (!fault_.midTransfer()) fault_ = {};
}

asio::awaitable<void> Tunnel::run() {
  using namespace asio::experimental::awaitable_operators;
  // Both directions run at once. Closing both sockets in cut makes the other direction's pending
  // wait fail, so neither outlives the other for long.
  co_await (pump(client_, target_) && pump(target_, client_));
}

asio::awaitable<void> Tunnel::pump(tcp::socket& from, tcp::socket& to) {
#if TARNWICK_GATEWAY_SPLICE
  if (fault_.midTransfer())
    co_await copy(from, to);
  else
    co_await splice(from, to);
#else
  co_await copy(from, to);
#endif
}

asio::awaitable<void> Tunnel::copy(tcp::socket& from, tcp::socket& to) {
  std::error_code ec;
  from.non_blocking(true, ec);
  while (!ec) {
    // Wait for data without a buffer, then copy while data keeps coming.
    std::tie(ec) = co_await from.async_wait(tcp::socket::wait_read, nothrow);
    if (ec) break;
    CopyBuffer buffer;
    for (;;) {
      std::size_t n = from.read_some(asio::buffer(buffer.data(), CopyBuffer::size), ec);
      // An empty socket ends the inner loop, which releases the buffer before the next wait.
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec.clear();
        break;
      }
      if (ec == asio::error::eof) {
        // End of input is passed on as a half-close, and the other direction keeps running.
        to.shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      if (ec) break;
      // Bytes are charged as soon as they are read, before any write. A refused charge has already
      // cut the tunnel.
      if (!charge(to, n)) co_return;
      const std::size_t pass = passable(to, n);
      std::size_t written = 0;
      if (pass > 0)
        std::tie(ec, written) = co_await asio::async_write(to, asio::buffer(buffer.data(), pass), nothrow);
      if (ec) break;
      // Only bytes actually written towards the client count toward the fault threshold.
      if (&to == &client_) passedToClient_ += written;
      // For example, with afterBytes 1000 and 900 already passed, a 4096-byte read passes 100;
      // passedToClient_ then reaches 1000 and the fault strikes.
      if (faultDue(to)) {
        strike();
        co_return;
      }
    }
  }
  cut();
}

#if TARNWICK_GATEWAY_SPLICE

asio::awaitable<void> Tunnel::splice(tcp::socket& from, tcp::socket& to) {
  // Asio has mostly made both sockets non-blocking already; asking again costs a system call.
  std::error_code ec;
  if (!from.native_non_blocking()) from.native_non_blocking(true, ec);
  if (!ec && !to.native_non_blocking()) to.native_non_blocking(true, ec);
  while (!ec) {
    // Wait for data without a pipe, then move it while data keeps coming.
    std::tie(ec) = co_await from.async_wait(tcp::socket::wait_read, nothrow);
    if (ec) break;
    PipeLease pipe;
    // Failing to get a pipe ends the direction and cuts the tunnel.
    if (!pipe.valid()) break;
    for (;;) {
      auto in = ::splice(from.native_handle(), nullptr, pipe.writeEnd(), nullptr, PipeLease::capacity,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      // An empty socket returns the pipe to the pool, since held is still zero.
      if (in < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (in == 0) {
        to.shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      if (in < 0) {
        ec.assign(errno, std::system_category());
        break;
      }
      pipe.held = static_cast<std::size_t>(in);
      // If the charge is refused here, the pipe still holds bytes, so its lease closes it rather
      // than pooling it.
      if (!charge(to, pipe.held)) co_return;
      while (pipe.held > 0 && !ec) {
        auto out = ::splice(pipe.readEnd(), nullptr, to.native_handle(), nullptr, pipe.held,
                            SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (out > 0) {
          pipe.held -= static_cast<std::size_t>(out);
        } else if (out < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          std::tie(ec) = co_await to.async_wait(tcp::socket::wait_write, nothrow);
        } else {
          // A return of zero from splice into the socket is treated as a broken pipe.
          ec.assign(out < 0 ? errno : EPIPE, std::system_category());
        }
      }
      // An error leaves held above zero, so the pipe is closed rather than reused.
      if (ec) break;
    }
  }
  cut();
}

#endif

asio::awaitable<bool> Tunnel::send(tcp::socket& to, std::string_view bytes) {
  // Bytes are charged before they are sent; a refused charge has already cut the tunnel.
  if (!charge(to, bytes.size())) co_return false;
  // Stored before it is tested: GCC 12 miscompiles a co_await inside a condition.
  auto failed = co_await writeAll(to, bytes);
  if (failed) cut();
  co_return !failed;
}

bool chargeSession(GatewaySession& session, std::size_t up, std::size_t down) {
  auto used = session.addBytes(static_cast<std::int64_t>(up), static_cast<std::int64_t>(down));
  auto budget = session.byteBudget();
  // Bytes are counted even when refused. With budget 1000, used 990 and a 20-byte charge, used
  // becomes 1010 and the call fails; a dead route or an ended session also fails.
  return !(budget >= 0 && used > budget) && !session.routeDead() && session.live();
}

bool Tunnel::charge(const tcp::socket& to, std::size_t n) {
  bool up = &to == &target_;
  // Bytes going to the target count as up, and bytes going to the client count as down.
  if (chargeSession(session_, up ? n : 0, up ? 0 : n)) return true;
  cut();
  return false;
}

std::size_t Tunnel::passable(const tcp::socket& to, std::size_t n) const {
  // Once stalled, nothing more is written either way; read bytes are still charged but dropped.
  if (stalled_) return 0;
  if (!fault_.midTransfer() || &to != &client_) return n;
  // The inner min keeps the subtraction from wrapping once the threshold is passed.
  return std::min(n, fault_.afterBytes - std::min(passedToClient_, fault_.afterBytes));
}

bool Tunnel::faultDue(const tcp::socket& to) const {
  return fault_.midTransfer() && !stalled_ && &to == &client_ && passedToClient_ >= fault_.afterBytes;
}

void Tunnel::strike() {
  switch (fault_.mode) {
    case GatewayFaultMode::reset: {
      std::error_code ignored;
      // A zero linger makes the following close reset the client connection instead of ending it
      // normally.
      client_.set_option(asio::socket_base::linger(true, 0), ignored);
      cut();
      break;
    }
    case GatewayFaultMode::close:
      cut();
      break;
    default:
      // Stalled: this direction stops reading; the other one drops what the
      // client sends until the client ends the tunnel.
      stalled_ = true;
      break;
  }
}

void Tunnel::cut() {
  std::error_code ignored;
  client_.close(ignored);
  target_.close(ignored);
}

}  // namespace tarnwick::sim
