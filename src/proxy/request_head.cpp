/*
 * Reads a client's opening bytes and decides what they are: SOCKS5, another protocol that is not
 * HTTP, or an HTTP request head whose end requestHeadEnd finds. readRequestHead grows head.bytes
 * in reads of up to 2048 bytes, capped at kMaxRequestHead. It checks the first byte only on the
 * first read that returns data. The splitting helpers return views into the caller's bytes, so
 * they are valid only as long as those bytes are.
 */
#include "proxy/request_head.h"

#include <algorithm>

#include "proxy/asio_compat.h"
#include "proxy/conn_io.h"
#include "proxy/socks_head.h"

namespace tarnwick::proxy {

std::string_view requestLineOf(std::string_view bytes) {
  return bytes.substr(0, bytes.find("\r\n"));
}

std::optional<RequestLine> splitRequestLine(std::string_view line) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // "GET /a HTTP/1.1" gives "GET", "/a" and "HTTP/1.1". A double space, as in "GET  x", gives an
  // empty target and "x" as the rest.
  return RequestLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                     line.substr(second + 1)};
}

std::optional<std::size_t> requestHeadEnd(std::string_view bytes) {
  const auto lineEnd = bytes.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::nullopt;
  const auto line = splitRequestLine(bytes.substr(0, lineEnd));
  // A line that is not CONNECT, or that does not split, is complete at once, with its end at
  // bytes.size(). Everything read so far then counts as the head.
  if (!line || line->method != "CONNECT") return bytes.size();
  const auto blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  return blank + 4;
}

namespace {

// Another protocol than HTTP, told by the first byte.
std::optional<RequestHead::Outcome> firstByteOutcome(char first) {
  switch (socks::classifyFirstByte(first)) {
    case socks::FirstByte::Socks5:
      return RequestHead::Outcome::Socks5;
    case socks::FirstByte::Other:
      return RequestHead::Outcome::NotHttp;
    default:
      return std::nullopt;
  }
}

}  // namespace

Task<> readRequestHead(Conn& client, RequestHead& head) {
  constexpr std::size_t kReadSize = 2048;  // most heads arrive whole in one read
  head = RequestHead();
  for (;;) {
    const std::size_t had = head.bytes.size();
    // room is always above zero here, because the loop returns TooLarge as soon as the bytes reach
    // kMaxRequestHead.
    const std::size_t room = std::min(kReadSize, kMaxRequestHead - had);
    head.bytes.resize(had + room);
    auto [ec, n] =
        co_await client.socket().async_read_some(asio::buffer(head.bytes.data() + had, room), use_nothrow);
    head.bytes.resize(had + n);
    if (had == 0 && n > 0) {
      if (const auto first = firstByteOutcome(head.bytes.front())) {
        head.outcome = *first;
        co_return;
      }
    }
    if (ec) {
      // The end of the stream with nothing read leaves the outcome as Closed, the value the reset
      // above set.
      if (isEndOfStream(ec) && !head.bytes.empty()) {
        head.outcome = RequestHead::Outcome::Complete;
        head.end = head.bytes.size();
      }
      co_return;
    }
    if (auto end = requestHeadEnd(head.bytes)) {
      head.outcome = RequestHead::Outcome::Complete;
      head.end = *end;
      co_return;
    }
    if (head.bytes.size() == kMaxRequestHead) {
      head.outcome = RequestHead::Outcome::TooLarge;
      co_return;
    }
  }
}

}  // namespace tarnwick::proxy
