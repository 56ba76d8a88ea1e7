/*
 * Measures how fast a route opens short tunnels. runTunnels starts concurrency clients that share
 * one Tally on a single thread. Each client opens tunnels one after another until the count is
 * used up or the deadline passes. Setup times of good tunnels and the errors land in the Tally,
 * and the result is printed as one JSON line with the median and the 99th percentile.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "load_commands.h"
#include "sim/gateway_io.h"

namespace tarnwick::bench {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Tally {
  int remaining;
  Clock::time_point deadline;
  Clock::duration spacing{};  ///< between two tunnels of one client; zero: none
  std::vector<double> setupSeconds;
  int errors = 0;
  std::string firstError;
};

/// One short tunnel: open it, ask for a tiny answer, close. Gives the setup
/// time (connect to the proxy's 200) or an error.
asio::awaitable<std::pair<std::error_code, double>> shortTunnel(const Route& route) {
  Link link(co_await asio::this_coro::executor);
  auto start = Clock::now();
  auto ec = co_await openRoute(link, route);
  double setup = secondsSince(start);
  if (ec) co_return std::pair{ec, setup};
  ec = co_await link.writeAll(getRequest(route, "/", true));
  if (ec) co_return std::pair{ec, setup};
  std::string buffer;
  auto [readError, got] = co_await readResponse(link, buffer);
  co_return std::pair{readError, setup};
}

asio::awaitable<void> client(const Route& route, Tally& tally) {
  asio::steady_timer pace(co_await asio::this_coro::executor, Clock::now());
  while (tally.remaining > 0 && Clock::now() < tally.deadline) {
    if (tally.spacing > Clock::duration::zero()) {
      co_await pace.async_wait(sim::nothrow);
      // The expiry moves on by spacing from the last expiry, not from now. A client that fell
      // behind therefore does not wait until it has caught up.
      pace.expires_at(pace.expiry() + tally.spacing);
    }
    // The count is taken before the await, so the clients together start at most count tunnels.
    --tally.remaining;
    auto [ec, setup] = co_await shortTunnel(route);
    if (ec) {
      if (tally.errors++ == 0) tally.firstError = ec.message();
    } else {
      tally.setupSeconds.push_back(setup);
    }
  }
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  // Rounds to the nearest rank: p 0.5 of 10 values picks index 5. nth_element reorders values in
  // place.
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace

int runTunnels(const Route& route, int concurrency, int count, std::chrono::seconds duration, double rate) {
  asio::io_context io(1);
  Tally tally{count, Clock::now() + duration, {}, {}, 0, {}};
  // Each client waits concurrency/rate seconds between tunnels, so together they start about rate
  // tunnels per second. For example, 10 clients at 100 per second space theirs 0.1 s apart.
  if (rate > 0)
    tally.spacing =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(concurrency / rate));
  tally.setupSeconds.reserve(static_cast<std::size_t>(count));
  auto start = Clock::now();
  for (int i = 0; i < concurrency; ++i) asio::co_spawn(io, client(route, tally), asio::detached);
  // Clients stop starting tunnels at the deadline; the ones under way get a little longer.
  io.run_for(duration + std::chrono::seconds(10));
  double seconds = secondsSince(start);
  auto done = tally.setupSeconds.size();
  std::printf(
      "{\"tunnels\": %zu, \"errors\": %d, \"seconds\": %.6f, \"per_second\": %.1f, \"p50_ms\": %.4f, "
      "\"p99_ms\": %.4f, \"first_error\": \"%s\"}\n",
      done, tally.errors, seconds, static_cast<double>(done) / seconds,
      percentile(tally.setupSeconds, 0.50) * 1e3, percentile(tally.setupSeconds, 0.99) * 1e3,
      tally.firstError.c_str());
  // stopped() holds when run_for ended for lack of work, which means every client finished. A
  // return of 1 means tunnels were still under way when time ran out.
  return io.stopped() ? 0 : 1;
}

}  // namespace tarnwick::bench
