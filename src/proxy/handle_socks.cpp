// Serving a SOCKS5 client: its greeting and request, then the same tunnel
// as an HTTP CONNECT.

#include <string>
#include <utility>

#include "proxy/connection.h"
#include "proxy/opening.h"
#include "proxy/reply_writer.h"
#include "proxy/request_head.h"
#include "proxy/route_chooser.h"
#include "proxy/server.h"
#include "proxy/socks_head.h"

namespace tarnwick::proxy {
namespace {

// Appends what the client sends next to `bytes`; false when it went away.
Task<bool> readMore(Conn& client, std::string& bytes) {
  constexpr std::size_t kReadSize = 512;  // a greeting and a request take at most 519 bytes together
  const std::size_t had = bytes.size();
  bytes.resize(had + kReadSize);
  auto [ec, n] =
      co_await client.socket().async_read_some(asio::buffer(bytes.data() + had, kReadSize), use_nothrow);
  bytes.resize(had + n);
  co_return !ec;
}

Task<> writeBytes(Conn& client, std::string_view bytes) {
  co_await writeReply(client, bytes);
}

Task<> refuseRequest(Conn& client, socks::ReplyCode code) {
  const auto reply = socks::replyBytes(code);
  co_await writeBytes(client, std::string_view(reply.data(), reply.size()));
}

}  // namespace

// `bytes` hold what the first read gave (beginning with the version byte).
// Bytes the client sends after its request already belong to the tunnel.
Task<> Server::readSocksOpening(Connection& conn, std::string bytes, Opening& opening) {
  conn.protocol = ClientProtocol::Socks5;
  socks::Greeting greeting = socks::parseGreeting(bytes);
  while (greeting.outcome == socks::Greeting::Outcome::Incomplete) {
    const bool more = co_await readMore(conn.client, bytes);
    if (!more) co_return;
    greeting = socks::parseGreeting(bytes);
  }
  if (greeting.outcome == socks::Greeting::Outcome::NoAcceptableMethod) {
    co_await writeBytes(conn.client, socks::kMethodNoneAcceptable);
    co_return;
  }
  if (greeting.outcome != socks::Greeting::Outcome::NoAuth && greeting.outcome != socks::Greeting::Outcome::UserPass)
    co_return;
  const bool userPass = greeting.outcome == socks::Greeting::Outcome::UserPass;
  co_await writeBytes(conn.client, userPass ? socks::kMethodUserPass : socks::kMethodNoAuth);
  bytes.erase(0, greeting.end);

  std::string user;
  if (userPass) {
    socks::UserPass credentials = socks::parseUserPass(bytes);
    while (credentials.outcome == socks::UserPass::Outcome::Incomplete) {
      const bool more = co_await readMore(conn.client, bytes);
      if (!more) co_return;
      credentials = socks::parseUserPass(bytes);
    }
    if (credentials.outcome != socks::UserPass::Outcome::Complete) {
      co_await writeBytes(conn.client, socks::kUserPassRefused);
      co_return;
    }
    co_await writeBytes(conn.client, socks::kUserPassAccepted);
    user = std::move(credentials.user);
    bytes.erase(0, credentials.end);
  }

  socks::Request request = socks::parseRequest(bytes);
  while (request.outcome == socks::Request::Outcome::Incomplete) {
    const bool more = co_await readMore(conn.client, bytes);
    if (!more) co_return;
    request = socks::parseRequest(bytes);
  }
  conn.headDeadline.stop();
  if (request.outcome == socks::Request::Outcome::Refused) {
    co_await refuseRequest(conn.client, request.refusal);
    co_return;
  }
  if (request.outcome != socks::Request::Outcome::Connect) co_return;

  RouteNameParse named = parseRouteName(user);
  if (named.kind == RouteNameParse::Kind::Malformed) {
    co_await refuseRequest(conn.client, socks::ReplyCode::NotAllowedByRuleset);
    co_return;
  }
  std::string early = bytes.size() > request.end ? bytes.substr(request.end) : std::string();
  std::string().swap(bytes);  // an idle tunnel keeps no request
  if (named.kind == RouteNameParse::Kind::Route) {
    HandedConnection handed{.target = std::move(request.target), .buffered = std::move(early)};
    co_await handOver(conn, std::move(named.name), std::move(handed));
    co_return;
  }
  conn.client.buffered = std::move(early);
  opening.target = std::move(request.target);
  opening.next = Opening::Next::Tunnel;
}

}  // namespace tarnwick::proxy
