/*
 * Times whole downloads of the benchmark target through one route, each round on a connection of
 * its own. runBulk spawns a single coroutine on a one-thread io_context that runs the rounds one
 * after another and adds each failed round to a shared counter. If the rounds have not all ended
 * within the limit, the run is cut off and the status is 1.
 */
#include <cstdio>

#include "load_commands.h"
#include "sim/gateway_io.h"

namespace tarnwick::bench {

using asio::ip::tcp;

namespace {

struct RoundResult {
  std::error_code error;
  std::size_t bytes = 0;
  double seconds = 0;
};

/// One download; the clock runs from the request to the last byte.
asio::awaitable<RoundResult> downloadOnce(const Route& route, std::size_t bytes) {
  Link link(co_await asio::this_coro::executor);
  RoundResult result;
  result.error = co_await openRoute(link, route);
  if (result.error) co_return result;
  auto start = std::chrono::steady_clock::now();
  result.error = co_await link.writeAll(getRequest(route, "/bytes/" + std::to_string(bytes), true));
  if (result.error) co_return result;
  std::string buffer;
  auto [ec, got] = co_await readResponse(link, buffer);
  result.seconds = secondsSince(start);
  result.error = ec;
  result.bytes = got;
  // A clean read of the wrong size still fails the round: asking for 1000 bytes and getting 998
  // gives message_size.
  if (!ec && got != bytes) result.error = std::make_error_code(std::errc::message_size);
  co_return result;
}

asio::awaitable<void> rounds(const Route& route, std::size_t bytes, int count, int& failures) {
  for (int round = 0; round < count; ++round) {
    auto result = co_await downloadOnce(route, bytes);
    if (result.error) ++failures;
    std::printf("{\"round\": %d, \"bytes\": %zu, \"seconds\": %.6f, \"error\": \"%s\"}\n", round,
                result.bytes, result.seconds, result.error ? result.error.message().c_str() : "");
    std::fflush(stdout);
  }
}

}  // namespace

int runBulk(const Route& route, std::size_t bytes, int count, std::chrono::seconds limit) {
  asio::io_context io(1);
  int failures = 0;
  asio::co_spawn(io, rounds(route, bytes, count, failures), asio::detached);
  io.run_for(limit);
  if (!io.stopped()) {
    std::fprintf(stderr, "bulk: not done within %lld s\n", static_cast<long long>(limit.count()));
    return 1;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace tarnwick::bench
