#include "proxy/relay.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "proxy/asio_compat.h"
#include "proxy/buffer_pool.h"
#include "proxy/conn_io.h"

namespace tarnwick::proxy {
namespace {

// Copies that find data ready again and again give the other coroutines of
// their event loop a turn after this many rounds.
constexpr unsigned kRoundsBeforeYield = 16;

// Everything the relay and its two directions share; it lives in the
// relay's frame, which outlasts both directions.
struct RelayState {
  RelayState(const asio::any_io_executor& ex, Conn& c, Conn& g) : timer(ex), client(c), gateway(g) {}

  void closeBoth() {
    closing = true;
    client.close();
    gateway.close();
  }

  asio::steady_timer timer;
  IdleClock activity;
  Conn& client;
  Conn& gateway;
  int running = 2;
  bool closing = false;
};

// Completion of one direction: a failure ends the whole tunnel; the relay
// wakes up to see whether anything is left to wait for.
struct DirectionDone {
  RelayState* state;

  void operator()(const std::exception_ptr& error, CopyEnd end) const {
    --state->running;
    if (error || end == CopyEnd::Failed) state->closeBoth();
    state->timer.cancel();
  }
};

asio::awaitable<CopyEnd> runDirection(MeteredWriter dst, Conn& src, IdleClock& activity) {
  const CopyEnd end = co_await copyWithIdleReset(dst, src, activity);
  if (end == CopyEnd::SourceClosed) dst.w.shutdownSend();
  co_return end;
}

}  // namespace

asio::awaitable<CopyEnd> copyWithIdleReset(MeteredWriter dst, Conn& src, IdleClock& activity) {
  const auto ex = co_await asio::this_coro::executor;
  std::string early;                    // the source's buffered bytes while they are written
  std::unique_ptr<char[]> tlsBuffer;    // a TLS source reads through the TLS layer
  for (unsigned rounds = 0;;) {
    std::optional<PooledBuffer> pooled;
    const char* data = nullptr;
    std::size_t n = 0;
    std::error_code readEc;
    if (!src.buffered.empty()) {
      early = std::exchange(src.buffered, std::string());
      data = early.data();
      n = early.size();
    } else if (auto* tls = src.tls()) {
      if (!tlsBuffer) tlsBuffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
      std::tie(readEc, n) =
          co_await tls->async_read_some(asio::buffer(tlsBuffer.get(), kCopyBufferSize), use_nothrow);
      data = tlsBuffer.get();
      rounds = 0;
    } else {
      pooled.emplace();
      n = src.socket().read_some(asio::buffer(pooled->data(), pooled->size()), readEc);
      if (wouldBlock(readEc)) {
        pooled.reset();
        auto [waitEc] = co_await src.socket().async_wait(asio::ip::tcp::socket::wait_read, use_nothrow);
        if (waitEc) co_return CopyEnd::Failed;
        rounds = 0;
        continue;
      }
      data = pooled->data();
    }

    if (n > 0) {
      activity.touch();
      std::size_t written = 0;
      std::error_code writeEc;
      if (dst.w.plainTcp()) {
        written = dst.w.socket().write_some(asio::buffer(data, n), writeEc);
        if (wouldBlock(writeEc)) writeEc.clear();
      }
      if (!writeEc && written < n) {
        const auto rest = asio::buffer(data + written, n - written);
        std::size_t more = 0;
        if (auto* tls = dst.w.tls()) std::tie(writeEc, more) = co_await asio::async_write(*tls, rest, use_nothrow);
        else std::tie(writeEc, more) = co_await asio::async_write(dst.w.socket(), rest, use_nothrow);
        written += more;
        rounds = 0;
      }
      dst.count(written);
      if (writeEc) co_return CopyEnd::Failed;
    }
    if (!early.empty()) std::string().swap(early);
    if (readEc) co_return isEndOfStream(readEc) ? CopyEnd::SourceClosed : CopyEnd::Failed;

    if (++rounds == kRoundsBeforeYield) {
      rounds = 0;
      co_await asio::post(ex, asio::use_awaitable);
    }
  }
}

asio::awaitable<void> relay(Conn& client, Conn& gateway, meter::Meter& meter,
                            std::chrono::steady_clock::duration idle) {
  const auto ex = co_await asio::this_coro::executor;
  RelayState state(ex, client, gateway);
  asio::co_spawn(ex, runDirection(MeteredWriter{gateway, meter, true}, client, state.activity),
                 DirectionDone{&state});
  asio::co_spawn(ex, runDirection(MeteredWriter{client, meter, false}, gateway, state.activity),
                 DirectionDone{&state});
  while (state.running > 0) {
    if (state.closing) {
      state.timer.expires_at(std::chrono::steady_clock::time_point::max());
    } else {
      const auto deadline = state.activity.lastActivity + idle;
      if (std::chrono::steady_clock::now() >= deadline) {
        state.closeBoth();
        continue;
      }
      state.timer.expires_at(deadline);
    }
    co_await state.timer.async_wait(use_nothrow);
  }
}

}  // namespace tarnwick::proxy
