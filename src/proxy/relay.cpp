#include "proxy/relay.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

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
  RelayState(const Executor& ex, Conn& c, Conn& g) : timer(ex), client(c), gateway(g) {}

  void closeBoth() {
    closing = true;
    client.close();
    gateway.close();
  }

  SteadyTimer timer;
  IdleClock activity;
  Conn& client;
  Conn& gateway;
  int running = 2;
  bool closing = false;
};

// Completion of one direction. A source that ended passes its half-close
// on while the other direction runs (once both are done, the caller's close
// says it all); a failure ends the whole tunnel. The relay then wakes up to
// see whether anything is left to wait for.
struct DirectionDone {
  RelayState* state;
  Conn* destination;

  void operator()(const std::exception_ptr& error, CopyEnd end) const {
    --state->running;
    if (error || end == CopyEnd::Failed)
      state->closeBoth();
    else if (end == CopyEnd::SourceClosed && state->running > 0)
      destination->shutdownSend();
    state->timer.cancel();
  }
};

// Writes what the destination takes at once without suspending; a TLS
// destination takes nothing this way.
std::size_t sendNow(Conn& dst, const char* data, std::size_t n, std::error_code& ec) {
  if (!dst.plainTcp()) return 0;
  const std::size_t written = dst.socket().write_some(asio::buffer(data, n), ec);
  if (wouldBlock(ec)) ec.clear();
  return written;
}

// Writes all of `data`, counting what left; false when the write failed or
// the session's cap is reached.
Task<bool> writeCounted(MeteredWriter& dst, const char* data, std::size_t n) {
  std::error_code ec;
  std::size_t written = sendNow(dst.w, data, n, ec);
  if (!ec && written < n) {
    const auto rest = asio::buffer(data + written, n - written);
    std::size_t more = 0;
    if (auto* tls = dst.w.tls())
      std::tie(ec, more) = co_await asio::async_write(*tls, rest, use_nothrow);
    else
      std::tie(ec, more) = co_await asio::async_write(dst.w.socket(), rest, use_nothrow);
    written += more;
  }
  dst.count(written);
  co_return !ec && !dst.overCap();
}

// The bytes that arrived ahead of the relay go first.
Task<bool> writeBuffered(MeteredWriter& dst, Conn& src, IdleClock& activity) {
  const std::string early = std::exchange(src.buffered, std::string());
  activity.touch();
  co_return co_await writeCounted(dst, early.data(), early.size());
}

// A TLS source is read through its TLS layer, with a buffer of its own.
Task<CopyEnd> copyFromTls(MeteredWriter& dst, Conn::TlsStream& src, IdleClock& activity) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  for (;;) {
    const std::size_t allowed = dst.allowance(kCopyBufferSize);
    if (allowed == 0) co_return CopyEnd::Failed;
    auto [ec, n] = co_await src.async_read_some(asio::buffer(buffer.get(), allowed), use_nothrow);
    if (n > 0) {
      activity.touch();
      if (!co_await writeCounted(dst, buffer.get(), n)) co_return CopyEnd::Failed;
    }
    if (ec) co_return isEndOfStream(ec) ? CopyEnd::SourceClosed : CopyEnd::Failed;
  }
}

// How copying what a plain TCP source had came out.
enum class Drained { Empty, Ended, Failed };

Drained fromRead(const std::error_code& ec) {
  if (wouldBlock(ec)) return Drained::Empty;
  return !ec || isEndOfStream(ec) ? Drained::Ended : Drained::Failed;
}

// How a copy ends when its source has drained so; none while it may send more.
std::optional<CopyEnd> endOf(Drained drained) {
  switch (drained) {
    case Drained::Ended:
      return CopyEnd::SourceClosed;
    case Drained::Failed:
      return CopyEnd::Failed;
    case Drained::Empty:
      break;
  }
  return std::nullopt;
}

// Copies until a plain TCP source has nothing more for now. Each round
// borrows a pipe (the bytes never enter the process) or, where splice is
// missing or the destination is TLS, a buffer; it awaits only a destination
// that cannot take everything at once. Runs only while data flows, so an
// idle tunnel holds neither its frame nor a pipe or buffer.
Task<Drained> copyAvailable(MeteredWriter& dst, Conn& src, IdleClock& activity) {
  const bool zeroCopy = kSpliceAvailable && dst.w.plainTcp();
  for (unsigned rounds = 1;; ++rounds) {
    // Never more than the cap lets through: what is read is as good as sent.
    const std::size_t allowed = dst.allowance(std::numeric_limits<std::size_t>::max());
    if (allowed == 0) co_return Drained::Failed;
    std::error_code ec;
    std::optional<PooledPipe> pipe;
    if (zeroCopy) pipe.emplace();
    if (pipe && pipe->valid()) {
      if (pipe->fill(src.socket().native_handle(), allowed, ec) == 0) co_return fromRead(ec);
      activity.touch();
      while (pipe->held() > 0) {
        dst.count(pipe->drain(dst.w.socket().native_handle(), ec));
        if (dst.overCap()) co_return Drained::Failed;
        if (wouldBlock(ec)) {
          std::tie(ec) = co_await dst.w.socket().async_wait(TcpSocket::wait_write, use_nothrow);
          rounds = 0;
        }
        if (ec) co_return Drained::Failed;
      }
    } else {
      PooledBuffer buffer;
      const std::size_t n =
          src.socket().read_some(asio::buffer(buffer.data(), std::min(buffer.size(), allowed)), ec);
      if (n == 0) co_return fromRead(ec);
      activity.touch();
      if (!co_await writeCounted(dst, buffer.data(), n)) co_return Drained::Failed;
    }
    if (rounds >= kRoundsBeforeYield) {
      rounds = 0;
      co_await asio::post(co_await asio::this_coro::executor, use_task);
    }
  }
}

// Copies no more than `left` bytes from a plain TCP source (a client's), through a
// buffer: the rest of one request's body, which is seldom large.
Task<CopyEnd> copyAtMost(MeteredWriter dst, Conn& src, IdleClock& activity, std::int64_t left) {
  if (!src.buffered.empty()) {
    if (std::cmp_less(left, src.buffered.size())) src.buffered.resize(static_cast<std::size_t>(left));
    left -= static_cast<std::int64_t>(src.buffered.size());
    if (!co_await writeBuffered(dst, src, activity)) co_return CopyEnd::Failed;
  }
  PooledBuffer buffer;
  while (left > 0) {
    const std::size_t want = std::min(buffer.size(), static_cast<std::size_t>(left));
    const std::size_t allowed = dst.allowance(want);
    if (allowed == 0) co_return CopyEnd::Failed;
    std::error_code ec;
    const std::size_t n = src.socket().read_some(asio::buffer(buffer.data(), allowed), ec);
    if (n == 0) {
      if (const std::optional<CopyEnd> end = endOf(fromRead(ec))) co_return *end;
      auto [waited] = co_await src.socket().async_wait(TcpSocket::wait_read, use_nothrow);
      if (waited) co_return CopyEnd::Failed;
      continue;
    }
    activity.touch();
    if (!co_await writeCounted(dst, buffer.data(), n)) co_return CopyEnd::Failed;
    left -= static_cast<std::int64_t>(n);
  }
  co_return CopyEnd::Held;
}

}  // namespace

Task<CopyEnd> copyWithIdleReset(MeteredWriter dst, Conn& src, IdleClock& activity) {
  if (!src.buffered.empty() && !co_await writeBuffered(dst, src, activity)) co_return CopyEnd::Failed;
  if (auto* tls = src.tls()) co_return co_await copyFromTls(dst, *tls, activity);
  for (;;) {
    const Drained drained = co_await copyAvailable(dst, src, activity);
    if (const std::optional<CopyEnd> end = endOf(drained)) co_return *end;
    auto [ec] = co_await src.socket().async_wait(TcpSocket::wait_read, use_nothrow);
    if (ec) co_return CopyEnd::Failed;
  }
}

Task<> relay(Conn& client, Conn& gateway, meter::Meter& meter, std::chrono::steady_clock::duration idle,
             std::int64_t cap, std::optional<std::int64_t> upLimit) {
  const auto ex = co_await asio::this_coro::executor;
  RelayState state(ex, client, gateway);
  const MeteredWriter up{gateway, meter, true, cap};
  if (upLimit) {
    asio::co_spawn(ex, copyAtMost(up, client, state.activity, *upLimit), DirectionDone{&state, &gateway});
  } else {
    asio::co_spawn(ex, copyWithIdleReset(up, client, state.activity), DirectionDone{&state, &gateway});
  }
  asio::co_spawn(ex, copyWithIdleReset(MeteredWriter{client, meter, false, cap}, gateway, state.activity),
                 DirectionDone{&state, &client});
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
