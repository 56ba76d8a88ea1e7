#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>

#include "load_commands.h"
#include "sim/gateway_io.h"

namespace tarnwick::bench {

using asio::ip::tcp;

namespace {

struct Holding {
  int remaining = 0;
  std::list<Link> open;
  int errors = 0;
  std::string firstError;
  // Keeping them alive (see runHold's `pingEvery`):
  int lost = 0;
  long long pings = 0;
  std::string firstLoss;
};

asio::awaitable<void> opener(const Route& route, Holding& holding) {
  while (holding.remaining > 0) {
    --holding.remaining;
    const auto ex = co_await asio::this_coro::executor;
    auto link = holding.open.emplace(holding.open.end(), ex);
    auto ec = co_await openRoute(*link, route);
    if (ec) {
      if (holding.errors++ == 0) holding.firstError = ec.message();
      holding.open.erase(link);
    }
  }
}

/// Waits until standard input ends (or a line arrives) or `limit` passes.
void waitForRelease(std::chrono::seconds limit) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  poll(&in, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
}

/// Asks for a small answer on the tunnel every `every`, first after `offset`;
/// a tunnel that fails or closes is counted lost and left alone.
asio::awaitable<void> keepAlive(const Route& route, Link& link, std::chrono::milliseconds offset,
                                std::chrono::milliseconds every, Holding& holding) {
  asio::steady_timer timer(co_await asio::this_coro::executor, offset);
  const std::string request = getRequest(route, "/bytes/16", false);
  std::string buffer;
  for (;;) {
    co_await timer.async_wait(sim::nothrow);
    timer.expires_after(every);
    auto ec = co_await link.writeAll(request);
    if (!ec) {
      auto [readError, got] = co_await readResponse(link, buffer);
      ec = readError;
    }
    if (ec) {
      if (holding.lost++ == 0) holding.firstLoss = ec.message();
      co_return;
    }
    ++holding.pings;
  }
}

void printKept(const Holding& holding, const char* key) {
  std::printf("{\"%s\": %zu, \"lost\": %d, \"pings\": %lld, \"first_loss\": \"%s\"}\n", key,
              holding.open.size() - static_cast<std::size_t>(holding.lost), holding.lost, holding.pings,
              holding.firstLoss.c_str());
  std::fflush(stdout);
}

/// Prints how many tunnels are still held every `every`.
asio::awaitable<void> report(const Holding& holding, std::chrono::seconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(every);
    co_await timer.async_wait(sim::nothrow);
    printKept(holding, "held");
  }
}

/// Stops the event loop when standard input ends or a line arrives.
asio::awaitable<void> stopOnRelease(asio::io_context& io, asio::posix::stream_descriptor& in) {
  char byte = 0;
  co_await in.async_read_some(asio::buffer(&byte, 1), sim::nothrow);
  io.stop();
}

/// Holds the open tunnels alive, pinging each every `every`, until released or `limit` passes.
void keepTunnels(asio::io_context& io, const Route& route, Holding& holding, std::chrono::milliseconds every,
                 std::chrono::seconds limit) {
  asio::posix::stream_descriptor in(io, ::dup(STDIN_FILENO));
  asio::co_spawn(io, stopOnRelease(io, in), asio::detached);
  asio::co_spawn(io, report(holding, std::chrono::seconds(10)), asio::detached);
  const auto count = static_cast<std::int64_t>(holding.open.size());
  std::int64_t i = 0;
  for (auto& link : holding.open) {
    // Spread over the period, so that the pings come at a steady rate.
    std::chrono::milliseconds offset(every.count() * i++ / std::max<std::int64_t>(count, 1));
    asio::co_spawn(io, keepAlive(route, link, offset, every, holding), asio::detached);
  }
  io.restart();
  io.run_for(limit);
  printKept(holding, "kept");
}

}  // namespace

int runHold(const Route& route, int count, int parallel, std::chrono::seconds limit,
            std::chrono::milliseconds pingEvery) {
  asio::io_context io(1);
  Holding holding;
  holding.remaining = count;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < parallel; ++i) asio::co_spawn(io, opener(route, holding), asio::detached);
  io.run_for(limit);
  const bool opened = io.stopped();
  std::printf("{\"open\": %zu, \"errors\": %d, \"seconds\": %.3f, \"first_error\": \"%s\"}\n",
              holding.open.size(), holding.errors, secondsSince(start), holding.firstError.c_str());
  std::fflush(stdout);
  if (pingEvery.count() > 0) {
    keepTunnels(io, route, holding, pingEvery, limit);
  } else {
    waitForRelease(limit);
  }
  return holding.errors == 0 && holding.lost == 0 && opened ? 0 : 1;
}

}  // namespace tarnwick::bench
