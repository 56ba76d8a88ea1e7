// Serving one client connection: its request head, the two gates, and the
// CONNECT and plain HTTP paths.

#include <utility>

#include "proxy/active_conn_guard.h"
#include "proxy/conn_io.h"
#include "proxy/connection.h"
#include "proxy/opening.h"
#include "proxy/relay.h"
#include "proxy/replies.h"
#include "proxy/reply_writer.h"
#include "proxy/request_head.h"
#include "proxy/route_chooser.h"
#include "proxy/server.h"
#include "proxy/tracked_relay.h"
#include "proxy/worker.h"

namespace tarnwick::proxy {

Task<> Server::handleConn(Worker& worker, TcpSocket socket) {
  // Declared first, released last: the client is closed before the count drops.
  ActiveConnGuard active(*this);
  Connection conn(worker, std::move(socket));
  worker.heads->start(conn.headDeadline, conn.client);
  Opening opening;
  co_await readOpening(conn, opening);
  switch (opening.next) {
    case Opening::Next::Tunnel: {
      // openTunnel's steps, without a frame of its own around the relay
      const bool open = co_await setUpTunnel(conn, std::move(opening.target));
      if (open) {
        co_await relayTunnel(conn);
        endTunnel(conn);
      }
      break;
    }
    case Opening::Next::Request:
      co_await handleHTTP(conn, std::move(opening.head));
      break;
    case Opening::Next::Answered:
      break;
  }
}

Task<> Server::readOpening(Connection& conn, Opening& opening) {
  RequestHead& head = opening.head;
  co_await readRequestHead(conn.client, head);
  if (head.outcome == RequestHead::Outcome::Closed || head.outcome == RequestHead::Outcome::NotHttp) co_return;
  if (head.outcome == RequestHead::Outcome::Socks5) {
    co_await readSocksOpening(conn, std::move(head.bytes), opening);
    co_return;
  }
  const auto line = head.outcome == RequestHead::Outcome::Complete
                        ? splitRequestLine(requestLineOf(head.bytes))
                        : std::nullopt;
  if (!line) {
    co_await writeReply(conn, kReply400);
    co_return;
  }
  const bool connect = line->method == "CONNECT";
  RouteNameParse named = co_await routeNameOf(conn, head, connect);
  conn.headDeadline.stop();  // the head is whole: its header lines were read for the route name
  if (named.kind == RouteNameParse::Kind::Malformed) {
    co_await writeReply(conn, textReply("400 Bad Request", named.problem));
    co_return;
  }
  if (named.kind == RouteNameParse::Kind::Route) {
    HandedConnection handed{.head = std::move(head.bytes), .headEnd = head.end};
    co_await handOver(conn, std::move(named.name), std::move(handed));
    co_return;
  }
  if (connect) {
    opening.target = connectTarget(conn, head);
    opening.next = Opening::Next::Tunnel;
  } else {
    opening.next = Opening::Next::Request;
  }
}

Task<bool> Server::checkRouteState(Connection& conn) {
  switch (routeState_.load()) {
    case RouteDead:
    case RouteRotating:
      co_await writeReply(conn, kReply503);
      co_return true;
    case RouteDepleted:
      co_await writeReply(conn, kReply402);
      co_return true;
    default:
      co_return false;
  }
}

Task<bool> Server::checkBudget(Connection& conn) {
  const std::int64_t budget = budget_.load();
  const std::int64_t total = meter_->BytesTotal();
  // The cap may hold over the meter's pool (several routes together).
  const bool capped = overCap(meter_->CapTotal());
  if (!capped && (budget <= 0 || total < budget)) co_return false;
  SetRouteDepleted();
  co_await writeReply(conn, kReply402);
  if (capped)
    stopAtCap();
  else
    upstreamDeadWithReason("depleted");
  co_return true;
}

// The target of a CONNECT head; what the client sent after the head already
// belongs to the tunnel.
std::string Server::connectTarget(Connection& conn, RequestHead& head) {
  std::string target(splitRequestLine(requestLineOf(head.bytes))->target);
  conn.client.buffered = head.bytes.substr(head.end);
  std::string().swap(head.bytes);  // an idle tunnel keeps no head
  return target;
}

// The tunnel to `target` for a CONNECT of either protocol: the gates, the
// gateway's CONNECT and the opening reply; true when the tunnel is open. A
// frame of its own, gone before the relay runs.
Task<bool> Server::setUpTunnel(Connection& conn, std::string target) {
  const bool routeAnswered = co_await checkRouteState(conn);
  if (routeAnswered) co_return false;
  const bool budgetAnswered = co_await checkBudget(conn);
  if (budgetAnswered) co_return false;

  const bool open = co_await dialAndSendConnect(conn, std::move(target));
  if (!open) co_return false;
  co_await writeReply(conn, kReply200);
  co_return true;
}

// Awaited into a named value, as everywhere here: GCC 12 miscompiles a
// co_await in the condition of an if whose branch co_returns.
Task<> Server::openTunnel(Connection& conn, std::string target) {
  const bool open = co_await setUpTunnel(conn, std::move(target));
  if (!open) co_return;
  co_await relayTunnel(conn);
  endTunnel(conn);
}

void Server::endTunnel(Connection& conn) {
  if (OnRelayDone) OnRelayDone();
  conn.closeGateway();
}

Task<> Server::handleHTTP(Connection& conn, RequestHead head, std::optional<std::int64_t> bodyLength) {
  if (co_await checkRouteState(conn)) co_return;
  if (co_await checkBudget(conn)) co_return;

  auto gateway = co_await dialGateway(conn);
  if (!gateway) {
    co_await writeReply(conn, kReply502);
    co_return;
  }
  std::string forwarded = std::move(head.bytes);
  if (bodyLength) {
    // Of what came with the head, only the body goes on: a request behind it stays here.
    const std::size_t headLength = forwarded.find("\r\n\r\n") + 4;
    const std::size_t body =
        std::min<std::size_t>(forwarded.size() - headLength, static_cast<std::size_t>(*bodyLength));
    forwarded.resize(headLength + body);
    *bodyLength -= static_cast<std::int64_t>(body);
  }
  if (const auto lineEnd = forwarded.find("\r\n"); lineEnd != std::string::npos) {
    forwarded.insert(lineEnd + 2, "Proxy-Authorization: Basic " + (*gateway)->auth + "\r\n");
  }
  meter_->AddUp(static_cast<std::int64_t>(forwarded.size()));
  if (co_await writeAll(*conn.gateway, forwarded)) {
    co_await writeReply(conn, kReply502);
    conn.closeGateway();
    co_return;
  }
  std::string().swap(forwarded);
  co_await relayTunnel(conn, bodyLength);
  conn.closeGateway();
}

Task<> Server::relayTunnel(Connection& conn, std::optional<std::int64_t> upLimit) {
  {
    RelayTracking tracking(*this, conn);
    co_await relay(conn.client, *conn.gateway, *meter_, idleTimeout_, cap_, upLimit);
  }
  if (overCap(meter_->CapTotal())) stopAtCap();
}

}  // namespace tarnwick::proxy
