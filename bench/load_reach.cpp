// Tunnels across a distance: like `tunnels`, but the proxy may be a TLS
// gateway (the client then speaks TLS to it, as it would going straight to
// the service), and the time to the first byte of the target's answer is
// measured too.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "load_commands.h"

namespace tarnwick::bench {

using asio::ip::tcp;
using sim::nothrow;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by every client coroutine on the single io thread, so it needs no locking. remaining
// counts the tunnels not yet started, deadline stops new ones from starting, and the two vectors
// hold the seconds of successful tunnels only.
struct Tally {
  int remaining;
  Clock::time_point deadline;
  std::vector<double> setup;
  std::vector<double> firstByte;
  int errors = 0;
  std::string firstError;
};

struct Outcome {
  std::error_code ec;
  double setup = 0;
  double firstByte = 0;
};

std::error_code protocolError() {
  return std::make_error_code(std::errc::protocol_error);
}

// CONNECT, the 200, a request inside the tunnel, its first byte, then the rest until the end.
template <class Stream>
asio::awaitable<Outcome> converse(Stream& stream, const Route& route, Clock::time_point start) {
  // Stream is either the plain socket or a TLS stream over it, so the same exchange measures both
  // kinds of proxy.
  Outcome out;
  const std::string target = route.target.address().to_string() + ":" + std::to_string(route.target.port());
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!route.proxyAuth.empty()) request += "Proxy-Authorization: " + route.proxyAuth + "\r\n";
  request += "\r\n";
  auto [writeEc, w] = co_await asio::async_write(stream, asio::buffer(request), nothrow);
  if ((out.ec = writeEc)) co_return out;
  std::string head;
  auto [readEc, headLength] =
      co_await asio::async_read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", nothrow);
  if ((out.ec = readEc)) co_return out;
  // async_read_until may read past the head. Extra bytes mean the proxy spoke first inside the
  // tunnel, which counts as a protocol error, as does any status other than 200.
  if (!head.starts_with("HTTP/1.1 200") || head.size() != headLength) {
    out.ec = protocolError();
    co_return out;
  }
  // Both timings run from before the TCP connect, so setup includes the connect, any TLS handshake
  // and the CONNECT round trip.
  out.setup = secondsSince(start);
  const std::string get = "GET / HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
  std::tie(out.ec, w) = co_await asio::async_write(stream, asio::buffer(get), nothrow);
  if (out.ec) co_return out;
  char buffer[16384];
  auto [firstEc, n] = co_await stream.async_read_some(asio::buffer(buffer), nothrow);
  // An empty first read is a failure even without an error code, so a tunnel that yields no answer
  // never counts as a success.
  if (n == 0) {
    out.ec = firstEc ? firstEc : protocolError();
    co_return out;
  }
  out.firstByte = secondsSince(start);
  for (;;) {
    auto [ec, more] = co_await stream.async_read_some(asio::buffer(buffer), nothrow);
    // A read error after the first byte ends the loop without marking the tunnel failed.
    if (ec) break;  // the target closes after its answer
  }
  co_return out;
}

asio::awaitable<Outcome> oneTunnel(const Route& route, asio::ssl::context* tls) {
  tcp::socket socket(co_await asio::this_coro::executor);
  const auto start = Clock::now();
  auto [ec] = co_await socket.async_connect(route.proxy, nothrow);
  if (ec) co_return Outcome{ec};
  socket.set_option(tcp::no_delay(true), ec);
  if (tls == nullptr) co_return co_await converse(socket, route, start);
  asio::ssl::stream<tcp::socket&> stream(socket, *tls);
  stream.set_verify_mode(asio::ssl::verify_peer);
  // The certificate is checked against the proxy's IP address in text form, because routes carry
  // only addresses.
  stream.set_verify_callback(asio::ssl::host_name_verification(route.proxy.address().to_string()));
  auto [handshakeEc] = co_await stream.async_handshake(asio::ssl::stream_base::client, nothrow);
  if (handshakeEc) co_return Outcome{handshakeEc};
  co_return co_await converse(stream, route, start);
}

asio::awaitable<void> client(const Route& route, asio::ssl::context* tls, Tally& tally) {
  // Every worker checks and decrements the counter on the one thread, so no more than count
  // tunnels start. A tunnel that starts just before the deadline may still finish after it.
  while (tally.remaining > 0 && Clock::now() < tally.deadline) {
    --tally.remaining;
    auto out = co_await oneTunnel(route, tls);
    if (out.ec) {
      if (tally.errors++ == 0) tally.firstError = out.ec.message();
    } else {
      tally.setup.push_back(out.setup);
      tally.firstByte.push_back(out.firstByte);
    }
  }
}

// Takes a copy so that nth_element can reorder it. The rank is rounded to the nearest: with 5
// values, p = 0.5 picks index 2, and p = 0.99 gives 0.99 * 4 + 0.5 = 4.46, which becomes index 4,
// the largest.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace

int runReach(const Route& route, const std::string& caFile, int concurrency, int count,
             std::chrono::seconds duration) {
  std::optional<asio::ssl::context> tls;
  // This context offers no saved session to new streams, so each tunnel does its own handshake.
  if (!caFile.empty()) {
    tls.emplace(asio::ssl::context::tls_client);
    tls->load_verify_file(caFile);
  }
  asio::io_context io(1);
  Tally tally{count, Clock::now() + duration, {}, {}, 0, {}};
  const auto start = Clock::now();
  for (int i = 0; i < concurrency; ++i)
    asio::co_spawn(io, client(route, tls ? &*tls : nullptr, tally), asio::detached);
  // The extra 10 s lets tunnels started just before the deadline finish, so that they are counted.
  io.run_for(duration + std::chrono::seconds(10));
  const double seconds = secondsSince(start);
  std::printf(
      "{\"tunnels\": %zu, \"errors\": %d, \"seconds\": %.6f, \"per_second\": %.1f, \"p50_ms\": %.3f, "
      "\"p99_ms\": %.3f, \"ttfb_p50_ms\": %.3f, \"first_error\": \"%s\"}\n",
      tally.setup.size(), tally.errors, seconds, static_cast<double>(tally.setup.size()) / seconds,
      percentile(tally.setup, 0.50) * 1e3, percentile(tally.setup, 0.99) * 1e3,
      percentile(tally.firstByte, 0.50) * 1e3, tally.firstError.c_str());
  // stopped() is true only when every client coroutine has returned; if the extra time ran out
  // with tunnels still open, the status is 1.
  return io.stopped() ? 0 : 1;
}

}  // namespace tarnwick::bench
