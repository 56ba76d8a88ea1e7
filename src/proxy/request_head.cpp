#include "proxy/request_head.h"

#include <algorithm>

#include "proxy/asio_compat.h"
#include "proxy/buffer_pool.h"
#include "proxy/conn_io.h"

namespace tarnwick::proxy {

std::string_view requestLineOf(std::string_view bytes) {
  return bytes.substr(0, bytes.find("\r\n"));
}

std::optional<RequestLine> splitRequestLine(std::string_view line) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return RequestLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                     line.substr(second + 1)};
}

std::optional<std::size_t> requestHeadEnd(std::string_view bytes) {
  const auto lineEnd = bytes.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::nullopt;
  const auto line = splitRequestLine(bytes.substr(0, lineEnd));
  if (!line || line->method != "CONNECT") return bytes.size();
  const auto blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  return blank + 4;
}

asio::awaitable<void> readRequestHead(Conn& client, RequestHead& head) {
  head = RequestHead();
  for (;;) {
    std::error_code ec;
    std::size_t n = 0;
    {
      PooledBuffer buffer;
      const std::size_t room = std::min(buffer.size(), kMaxRequestHead - head.bytes.size());
      n = client.socket().read_some(asio::buffer(buffer.data(), room), ec);
      if (!ec) head.bytes.append(buffer.data(), n);
    }
    if (wouldBlock(ec)) {
      auto [waitEc] = co_await client.socket().async_wait(asio::ip::tcp::socket::wait_read, use_nothrow);
      if (waitEc) co_return;
      continue;
    }
    if (ec) {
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
