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
#include "proxy/splice_pipe.h"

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

// A source that ended passes its half-close on while the other direction
// runs; when that one is done too, the relay's close says it all.
asio::awaitable<CopyEnd> runDirection(MeteredWriter dst, Conn& src, RelayState& state) {
  const CopyEnd end = co_await copyWithIdleReset(dst, src, state.activity);
  if (end == CopyEnd::SourceClosed && state.running == 2) dst.w.shutdownSend();
  co_return end;
}


// Writes what the destination takes at once without suspending; a TLS
// destination takes nothing this way.
std::size_t sendNow(Conn& dst, const char* data, std::size_t n, std::error_code& ec) {
  if (!dst.plainTcp()) return 0;
  const std::size_t written = dst.socket().write_some(asio::buffer(data, n), ec);
  if (wouldBlock(ec)) ec.clear();
  return written;
}

// Writes all of `data`, counting what left; false when the write failed.
asio::awaitable<bool> writeCounted(MeteredWriter& dst, const char* data, std::size_t n) {
  std::error_code ec;
  std::size_t written = sendNow(dst.w, data, n, ec);
  if (!ec && written < n) {
    const auto rest = asio::buffer(data + written, n - written);
    std::size_t more = 0;
    if (auto* tls = dst.w.tls()) std::tie(ec, more) = co_await asio::async_write(*tls, rest, use_nothrow);
    else std::tie(ec, more) = co_await asio::async_write(dst.w.socket(), rest, use_nothrow);
    written += more;
  }
  dst.count(written);
  co_return !ec;
}

// A TLS source is read through its TLS layer, with a buffer of its own.
asio::awaitable<CopyEnd> copyFromTls(MeteredWriter& dst, Conn::TlsStream& src, IdleClock& activity) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  for (;;) {
    auto [ec, n] = co_await src.async_read_some(asio::buffer(buffer.get(), kCopyBufferSize), use_nothrow);
    if (n > 0) {
      activity.touch();
      if (!co_await writeCounted(dst, buffer.get(), n)) co_return CopyEnd::Failed;
    }
    if (ec) co_return isEndOfStream(ec) ? CopyEnd::SourceClosed : CopyEnd::Failed;
  }
}

// What one round of copying from a plain TCP source came to.
enum class Round { Copied, NothingYet, Ended, Failed };

Round roundFromRead(std::size_t n, const std::error_code& ec) {
  if (n > 0) return Round::Copied;
  if (wouldBlock(ec)) return Round::NothingYet;
  if (!ec || isEndOfStream(ec)) return Round::Ended;
  return Round::Failed;
}

}  // namespace

// A plain TCP source waits for readiness without holding memory; each
// round then borrows a pipe (the bytes never enter the process) or, where
// splice is missing or the destination is TLS, a buffer. Rounds await only
// a destination that cannot take everything at once.
asio::awaitable<CopyEnd> copyWithIdleReset(MeteredWriter dst, Conn& src, IdleClock& activity) {
  if (!src.buffered.empty()) {
    const std::string early = std::exchange(src.buffered, std::string());
    activity.touch();
    if (!co_await writeCounted(dst, early.data(), early.size())) co_return CopyEnd::Failed;
  }
  if (auto* tls = src.tls()) co_return co_await copyFromTls(dst, *tls, activity);

  const auto ex = co_await asio::this_coro::executor;
  const int srcFd = src.socket().native_handle();
  const bool zeroCopy = kSpliceAvailable && dst.w.plainTcp();
  for (unsigned rounds = 0;;) {
    Round round = Round::Failed;
    {
      std::error_code ec;
      std::optional<PooledPipe> pipe;
      if (zeroCopy) pipe.emplace();
      if (pipe && pipe->valid()) {
        round = roundFromRead(pipe->fill(srcFd, ec), ec);
        if (round == Round::Copied) activity.touch();
        while (round == Round::Copied && pipe->held() > 0) {
          dst.count(pipe->drain(dst.w.socket().native_handle(), ec));
          if (wouldBlock(ec)) {
            std::tie(ec) = co_await dst.w.socket().async_wait(asio::ip::tcp::socket::wait_write, use_nothrow);
            rounds = 0;
          }
          if (ec) round = Round::Failed;
        }
      } else {
        PooledBuffer buffer;
        const std::size_t n = src.socket().read_some(asio::buffer(buffer.data(), buffer.size()), ec);
        round = roundFromRead(n, ec);
        if (round == Round::Copied) {
          activity.touch();
          ec.clear();
          std::size_t written = sendNow(dst.w, buffer.data(), n, ec);
          if (!ec && written < n) {
            const auto rest = asio::buffer(buffer.data() + written, n - written);
            std::size_t more = 0;
            if (auto* tls = dst.w.tls()) std::tie(ec, more) = co_await asio::async_write(*tls, rest, use_nothrow);
            else std::tie(ec, more) = co_await asio::async_write(dst.w.socket(), rest, use_nothrow);
            written += more;
            rounds = 0;
          }
          dst.count(written);
          if (ec) round = Round::Failed;
        }
      }
    }  // the pipe or buffer goes back before any wait for the source

    switch (round) {
      case Round::Copied:
        if (++rounds == kRoundsBeforeYield) {
          rounds = 0;
          co_await asio::post(ex, asio::use_awaitable);
        }
        break;
      case Round::NothingYet: {
        rounds = 0;
        auto [waitEc] = co_await src.socket().async_wait(asio::ip::tcp::socket::wait_read, use_nothrow);
        if (waitEc) co_return CopyEnd::Failed;
        break;
      }
      case Round::Ended:
        co_return CopyEnd::SourceClosed;
      case Round::Failed:
        co_return CopyEnd::Failed;
    }
  }
}

asio::awaitable<void> relay(Conn& client, Conn& gateway, meter::Meter& meter,
                            std::chrono::steady_clock::duration idle) {
  const auto ex = co_await asio::this_coro::executor;
  RelayState state(ex, client, gateway);
  asio::co_spawn(ex, runDirection(MeteredWriter{gateway, meter, true}, client, state),
                 DirectionDone{&state});
  asio::co_spawn(ex, runDirection(MeteredWriter{client, meter, false}, gateway, state),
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
