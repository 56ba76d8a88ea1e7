/*
 * Coroutine helpers that move bytes over asio TCP sockets. Each read, write, wait and connect uses
 * the nothrow token, which hands the error code back in the result, so failure comes back as a
 * value. readHead grows a caller-owned buffer until the blank line that ends a head. writeAll and
 * answerAndClose send replies, drain and discardUntilClosed swallow input, and dial bounds a
 * connect with a timer. The timed helpers race an operation against a steady_timer with the
 * awaitable || operator.
 */
#include "sim/gateway_io.h"

#include <array>

namespace tarnwick::sim {

asio::awaitable<tl::expected<std::size_t, HeadError>> readHead(asio::ip::tcp::socket& socket,
                                                               std::string& buffer, std::size_t limit) {
  constexpr std::string_view end = "\r\n\r\n";
  std::size_t searched = 0;
  std::array<char, 4096> chunk;
  for (;;) {
    auto found = buffer.find(end, searched);
    // A terminator that ends past limit does not count; the next check then reports tooLarge.
    if (found != std::string::npos && found + end.size() <= limit) co_return found + end.size();
    if (buffer.size() >= limit) co_return tl::unexpected(HeadError::tooLarge);
    // The next search starts three bytes before the old end, so a "\r\n\r\n" split across two
    // reads is still found. For example, with 100 bytes buffered, searching resumes at 97.
    searched = buffer.size() < end.size() ? 0 : buffer.size() - end.size() + 1;
    // This never reads past limit. The tooLarge check above keeps limit minus size from wrapping.
    auto want = std::min(chunk.size(), limit - buffer.size());
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk.data(), want), nothrow);
    // End of input before any byte counts as a quiet close; end of input partway through a head is
    // a failure.
    if (ec == asio::error::eof && buffer.empty()) co_return tl::unexpected(HeadError::closed);
    if (ec) co_return tl::unexpected(HeadError::failed);
    buffer.append(chunk.data(), n);
  }
}

asio::awaitable<std::error_code> writeAll(asio::ip::tcp::socket& socket, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), nothrow);
  co_return ec;
}

namespace {

asio::awaitable<void> drain(asio::ip::tcp::socket& socket) {
  constexpr std::size_t limit = 1 << 20;
  std::array<char, 4096> sink;
  // This stops after about 1 MiB or at the first error, including end of input.
  for (std::size_t total = 0; total < limit;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), nothrow);
    if (ec) break;
    total += n;
  }
}

}  // namespace

asio::awaitable<void> answerAndClose(asio::ip::tcp::socket& socket, std::string_view answer) {
  using namespace asio::experimental::awaitable_operators;
  auto failed = co_await writeAll(socket, answer);
  if (failed) co_return;
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(2));
  // Whichever finishes first, draining or the two-second timer, cancels the other.
  co_await (drain(socket) || timer.async_wait(nothrow));
}

asio::awaitable<void> discardUntilClosed(asio::ip::tcp::socket& socket) {
  std::array<char, 4096> sink;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), nothrow);
    if (ec) co_return;
  }
}

asio::awaitable<std::error_code> dial(asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint endpoint,
                                      std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (socket.async_connect(endpoint, nothrow) || timer.async_wait(nothrow));
  // Index 1 means the timer fired first, and the connect was cancelled.
  if (result.index() == 1) co_return asio::error::timed_out;
  co_return std::get<0>(std::get<0>(result));
}

}  // namespace tarnwick::sim
