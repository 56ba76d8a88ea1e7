// The delay line: a TCP relay that puts a round-trip time between its two
// sides. Each chunk is held for half the round trip in its direction, in
// order; the first bytes of a new connection also wait until a TCP
// handshake's worth of time (one round trip) has passed since it was opened.

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "load_commands.h"
#include "sim/gateway_io.h"

namespace tarnwick::bench {

using asio::ip::tcp;
using sim::nothrow;
using Clock = std::chrono::steady_clock;

namespace {

// One direction: what was read and when it may leave.
struct Lane {
  explicit Lane(const asio::any_io_executor& ex) : wake(ex) {}
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Chunk> queue;
  asio::steady_timer wake;
  bool sourceEnded = false;
};

asio::awaitable<void> take(tcp::socket& from, Lane& lane, Clock::time_point notBefore, Clock::duration hold) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), nothrow);
    if (n > 0) {
      lane.queue.push_back({std::max(Clock::now(), notBefore) + hold, buffer.substr(0, n)});
      lane.wake.cancel();
    }
    if (ec) break;
  }
  lane.sourceEnded = true;
  lane.wake.cancel();
}

asio::awaitable<void> give(tcp::socket& to, Lane& lane, tcp::socket& from) {
  for (;;) {
    if (lane.queue.empty()) {
      if (lane.sourceEnded) break;
      lane.wake.expires_at(Clock::time_point::max());
      auto [ec] = co_await lane.wake.async_wait(nothrow);
      (void)ec;  // woken by new bytes, an end or the due time: the loop looks again
      continue;
    }
    if (Clock::now() < lane.queue.front().due) {
      lane.wake.expires_at(lane.queue.front().due);
      auto [ec] = co_await lane.wake.async_wait(nothrow);
      (void)ec;  // woken by new bytes, an end or the due time: the loop looks again
      continue;
    }
    auto failed = co_await sim::writeAll(to, lane.queue.front().bytes);
    lane.queue.pop_front();
    if (failed) {
      asio::error_code ignored;
      from.close(ignored);  // the source's reader ends, and so does this lane
      to.close(ignored);
      co_return;
    }
  }
  asio::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> carry(tcp::socket client, tcp::endpoint upstream, Clock::duration rtt) {
  using namespace asio::experimental::awaitable_operators;
  const auto opened = Clock::now();
  tcp::socket server(client.get_executor());
  auto [ec] = co_await server.async_connect(upstream, nothrow);
  if (ec) co_return;
  client.set_option(tcp::no_delay(true), ec);
  server.set_option(tcp::no_delay(true), ec);
  const auto ex = client.get_executor();
  Lane up(ex), down(ex);
  const auto firstBytes = opened + rtt;
  co_await (take(client, up, firstBytes, rtt / 2) && give(server, up, client) &&
            take(server, down, firstBytes, rtt / 2) && give(client, down, server));
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, tcp::endpoint upstream, Clock::duration rtt) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(), carry(std::move(socket), upstream, rtt), asio::detached);
  }
}

}  // namespace

int runDelay(const std::string& listen, const std::string& upstream, std::chrono::milliseconds rtt) {
  asio::io_context io(1);
  tcp::acceptor acceptor(io, parseEndpoint(listen));
  std::printf("%s:%u\n", acceptor.local_endpoint().address().to_string().c_str(),
              acceptor.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, acceptLoop(acceptor, parseEndpoint(upstream), rtt), asio::detached);
  io.run();
  return 0;
}

}  // namespace tarnwick::bench
