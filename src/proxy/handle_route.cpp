// Connections that name a route in their proxy user name: the name read from
// the head, the route chosen (off the event loop when it has to be opened),
// and the connection handed to that route's server, which serves it through
// its own gates, meter and gateway.

#include <fmt/format.h>

#include <charconv>
#include <memory>
#include <utility>

#include "proxy/active_conn_guard.h"
#include "proxy/connection.h"
#include "proxy/reply_writer.h"
#include "proxy/request_head.h"
#include "proxy/route_chooser.h"
#include "proxy/server.h"
#include "proxy/worker.h"

namespace tarnwick::proxy {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Where the first header line named `name` (lower case, with its colon) begins
// and ends (with its "\r\n"), or none.
std::optional<std::pair<std::size_t, std::size_t>> headerLine(std::string_view bytes, std::string_view name) {
  const std::size_t headerEnd = bytes.find("\r\n\r\n");
  std::size_t at = bytes.find("\r\n");
  while (at != std::string_view::npos && at < headerEnd) {
    const std::size_t begin = at + 2;
    const std::size_t end = bytes.find("\r\n", begin);
    if (end == std::string_view::npos) return std::nullopt;
    if (startsWithNoCase(bytes.substr(begin, end - begin), name)) return std::pair{begin, end + 2};
    at = end;
  }
  return std::nullopt;
}

// How long the body of a request with this head is: none without Content-Length, unknown
// (nullopt) with a Transfer-Encoding, which only the connection's close ends; false when
// the head is incomplete or its Content-Length is not one plain number.
std::optional<std::optional<std::int64_t>> bodyLengthOf(std::string_view head) {
  if (head.find("\r\n\r\n") == std::string_view::npos) return std::nullopt;
  if (headerLine(head, "transfer-encoding:")) return std::optional<std::int64_t>();
  const auto line = headerLine(head, "content-length:");
  if (!line) return std::optional<std::int64_t>(0);
  // A second one could frame the request otherwise for whoever reads it next.
  if (headerLine(head.substr(line->second - 2), "content-length:")) return std::nullopt;
  std::string_view value = head.substr(line->first, line->second - 2 - line->first);
  value.remove_prefix(std::string_view("content-length:").size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::int64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || length < 0) return std::nullopt;
  return std::optional<std::int64_t>(length);
}

// Takes the client's connection headers out and asks for the connection to
// close after the answer.
void closeAfterRequest(RequestHead& head) {
  for (std::string_view name : {"connection:", "proxy-connection:"}) {
    while (const auto line = headerLine(head.bytes, name)) {
      head.bytes.erase(line->first, line->second - line->first);
      head.end -= line->second - line->first;
    }
  }
  constexpr std::string_view kClose = "Connection: close\r\n";
  const std::size_t lineEnd = head.bytes.find("\r\n");
  if (lineEnd == std::string::npos) return;
  head.bytes.insert(lineEnd + 2, kClose);
  head.end += kClose.size();
}

// The header lines of a plain HTTP request may follow its request line in
// later reads: the route name is among them.
Task<> readHeaderLines(Conn& client, RequestHead& head) {
  while (head.bytes.find("\r\n\r\n") == std::string::npos && head.bytes.size() < kMaxRequestHead) {
    const std::size_t had = head.bytes.size();
    head.bytes.resize(kMaxRequestHead);
    auto [ec, n] = co_await client.socket().async_read_some(
        asio::buffer(head.bytes.data() + had, kMaxRequestHead - had), use_nothrow);
    head.bytes.resize(had + n);
    if (ec) break;
  }
  head.end = head.bytes.size();
}

// Wakes the coroutine that waits for a route's choice, on its own thread.
struct ChoiceWait {
  explicit ChoiceWait(const Executor& ex) : timer(ex, SteadyTimer::time_point::max()) {}
  SteadyTimer timer;
  std::optional<RouteChoice> choice;
};

Task<RouteChoice> chooseRoute(RouteChooser& chooser, RouteName name) {
  const Executor ex = co_await asio::this_coro::executor;
  auto wait = std::make_shared<ChoiceWait>(ex);
  chooser.choose(name, [wait, ex](RouteChoice choice) {
    asio::post(ex, [wait, choice = std::move(choice)]() mutable {
      wait->choice = std::move(choice);
      wait->timer.cancel();
    });
  });
  while (!wait->choice) {
    auto [ec] = co_await wait->timer.async_wait(use_nothrow);
    (void)ec;
  }
  co_return std::move(*wait->choice);
}

}  // namespace

std::string textReply(std::string_view status, std::string_view text) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}\n",
      status, text.size() + 1, text);
}

Task<RouteNameParse> Server::routeNameOf(Connection& conn, RequestHead& head, bool connect) {
  if (!connect) co_await readHeaderLines(conn.client, head);
  constexpr std::string_view kName = "proxy-authorization:";
  const auto line = headerLine(head.bytes, kName);
  if (!line) co_return RouteNameParse{};
  constexpr std::size_t kNameLength = kName.size();
  const std::string_view value =
      std::string_view(head.bytes).substr(line->first + kNameLength, line->second - 2 - line->first - kNameLength);
  const std::optional<std::string> user = basicUserName(value);
  if (!user) co_return RouteNameParse{};
  RouteNameParse parse = parseRouteName(*user);
  // A route name is ours: it goes neither to the gateway nor to the target.
  if (parse.kind == RouteNameParse::Kind::Route) {
    head.bytes.erase(line->first, line->second - line->first);
    head.end -= line->second - line->first;
    // A plain request's connection carries only this one request: the next one would pass
    // the relay as it is, its route name with it.
    if (!connect) closeAfterRequest(head);
  }
  co_return parse;
}

Task<> Server::handOver(Connection& conn, RouteName name, HandedConnection handed) {
  if (!Routes) {
    co_await writeReply(conn, textReply("400 Bad Request", "Route names work with `tarnwick proxy` and `tarnwick run`, "
                                                           "not in the interactive shell."));
    co_return;
  }
  RouteChoice choice = co_await chooseRoute(*Routes, std::move(name));
  if (conn.aborted()) co_return;
  if (choice.server == nullptr) {
    co_await writeReply(conn, choice.refusal);
    co_return;
  }
  asio::error_code ec;
  handed.protocol = conn.protocol;
  handed.fd = UniqueFd(conn.client.socket().release(ec));
  if (ec) co_return;
  choice.server->ServeHanded(std::move(handed));
}

void Server::ServeHanded(HandedConnection handed) {
  if (stopRequested_.load() || !started_.load()) return;  // the route is ending: the client is closed
  Worker& worker = *workers_[handedNext_.fetch_add(1) % workers_.size()];
  // Counted from here, so that the route is not found idle before the connection runs.
  ActiveConnGuard::countOne(*this);
  asio::post(worker.ctx, [this, &worker, handed = std::move(handed)]() mutable {
    TcpSocket socket(worker.ctx);
    std::error_code ec;
    socket.assign(asio::ip::tcp::v4(), handed.fd.get(), ec);
    if (ec) {
      ActiveConnGuard::uncountOne(*this);
      return;
    }
    (void)handed.fd.release();
    asio::co_spawn(worker.ctx, handleHanded(worker, std::move(socket), std::move(handed)),
                   [](const std::exception_ptr&) {});
  });
}

Task<> Server::handleHanded(Worker& worker, TcpSocket socket, HandedConnection handed) {
  ActiveConnGuard active(*this, ActiveConnGuard::kCounted);
  Connection conn(worker, std::move(socket));
  conn.protocol = handed.protocol;
  if (handed.protocol == ClientProtocol::Socks5) {
    conn.client.buffered = std::move(handed.buffered);
    co_await openTunnel(conn, std::move(handed.target));
    co_return;
  }
  RequestHead head;
  head.outcome = RequestHead::Outcome::Complete;
  head.bytes = std::move(handed.head);
  head.end = handed.headEnd;
  const auto line = splitRequestLine(requestLineOf(head.bytes));
  if (line && line->method == "CONNECT") {
    co_await openTunnel(conn, connectTarget(conn, head));
    co_return;
  }
  // The connection carries this one request (its name taken out): a request the client
  // sends behind it would pass with its route name, so nothing after its body goes on.
  const std::optional<std::optional<std::int64_t>> body = bodyLengthOf(head.bytes);
  if (!body) {
    co_await writeReply(conn, textReply("400 Bad Request", "Bad request head: incomplete, or a bad Content-Length."));
    co_return;
  }
  co_await handleHTTP(conn, std::move(head), *body);
}

}  // namespace tarnwick::proxy
