#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <list>

#include "load_commands.h"

namespace tarnwick::bench {

using asio::ip::tcp;

namespace {

struct Holding {
  int remaining;
  std::list<tcp::socket> open;
  int errors = 0;
  std::string firstError;
};

asio::awaitable<void> opener(const Route& route, Holding& holding) {
  while (holding.remaining > 0) {
    --holding.remaining;
    tcp::socket socket(co_await asio::this_coro::executor);
    auto ec = co_await openRoute(socket, route);
    if (ec) {
      if (holding.errors++ == 0) holding.firstError = ec.message();
      continue;
    }
    holding.open.push_back(std::move(socket));
  }
}

/// Waits until standard input ends (or a line arrives) or `limit` passes.
void waitForRelease(std::chrono::seconds limit) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  poll(&in, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
}

}  // namespace

int runHold(const Route& route, int count, int parallel, std::chrono::seconds limit) {
  asio::io_context io(1);
  Holding holding{count, {}, 0, {}};
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < parallel; ++i) asio::co_spawn(io, opener(route, holding), asio::detached);
  io.run_for(limit);
  std::printf("{\"open\": %zu, \"errors\": %d, \"seconds\": %.3f, \"first_error\": \"%s\"}\n",
              holding.open.size(), holding.errors, secondsSince(start), holding.firstError.c_str());
  std::fflush(stdout);
  waitForRelease(limit);
  return holding.errors == 0 && io.stopped() ? 0 : 1;
}

}  // namespace tarnwick::bench
