// The gateway side of a client connection: dialling the current gateway
// and the CONNECT handshake with its answer table.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>

#include "proxy/asio_compat.h"
#include "proxy/close_deadline.h"
#include "proxy/conn_io.h"
#include "proxy/connection.h"
#include "proxy/gateway_answer.h"
#include "proxy/gateway_dial.h"
#include "proxy/replies.h"
#include "proxy/reply_writer.h"
#include "proxy/server.h"
#include "proxy/worker.h"

namespace tarnwick::proxy {

Task<Result<std::shared_ptr<const Server::Gateway>>> Server::dialGateway(Connection& conn) {
  auto gateway = gatewaySnapshot();
  auto dialed = co_await dialGatewayWith(conn.gateway, gateway->addr, gateway->tls,
                                         DialSettings{&tls_, dialTimeout_, conn.abortFlag()});
  if (!dialed) co_return tl::unexpected(dialed.error());
  co_return gateway;
}

namespace {

// How a CONNECT request fared on one gateway connection.
struct ConnectExchange {
  Result<GatewayAnswer> answer;
  bool unheard = false;  ///< the write failed, or the connection ended before a byte of answer
};

Task<ConnectExchange> exchangeConnect(Conn& gateway, std::string_view request) {
  const std::error_code written = co_await writeAll(gateway, request);
  if (written)
    co_return ConnectExchange{fail(Error("write gateway request: " + written.message(), written)), true};
  bool silent = false;
  auto answer = co_await readGatewayAnswer(gateway, &silent);
  co_return ConnectExchange{std::move(answer), silent};
}

// The CONNECT exchange, given up when the gateway has not answered within
// `limit`: a gateway that accepts and then says nothing would otherwise hold
// the client, and two descriptors, for as long as it keeps the connection.
Task<ConnectExchange> exchangeConnectWithin(Conn& gateway, std::string_view request,
                                            std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  const auto deadline = CloseDeadline::arm(ex, gateway, limit);
  auto exchange = co_await exchangeConnect(gateway, request);
  deadline->disarm();
  if (deadline->expired()) co_return ConnectExchange{fail("read gateway answer: i/o timeout"), false};
  co_return exchange;
}

}  // namespace

// A warm spare is tried first. One that turns out closed before it answered
// anything (the gateway dropped it just then) costs the client nothing but
// the fresh dial it would have made anyway.
Task<bool> Server::dialAndSendConnect(Connection& conn, std::string target) {
  auto gateway = gatewaySnapshot();
  const std::string request = fmt::format(
      "CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nProxy-Authorization: Basic {1}\r\n\r\n", target, gateway->auth);

  std::optional<ConnectExchange> exchange;
  conn.gateway = conn.worker().spares->take(gateway, gateway->addr, gateway->tls);
  if (conn.gateway) {
    exchange = co_await exchangeConnectWithin(*conn.gateway, request, answerTimeout_);
    if (exchange->unheard) {
      conn.closeGateway();
      exchange.reset();
    }
  }
  if (!exchange) {
    auto dialed = co_await dialGatewayWith(conn.gateway, gateway->addr, gateway->tls,
                                           DialSettings{&tls_, dialTimeout_, conn.abortFlag()});
    if (!dialed) {
      co_await writeReply(conn, kReply502);
      co_return false;
    }
    exchange = co_await exchangeConnectWithin(*conn.gateway, request, answerTimeout_);
  }

  auto& answer = exchange->answer;
  if (!answer) {
    conn.closeGateway();
    co_await writeReply(conn, kReply502);
    co_return false;
  }

  const bool routeVerdict =
      answer->code == 402 || answer->code == 407 || (answer->code != 200 && answer->routeDead);
  if (routeVerdict && gatewaySnapshot() != gateway) {
    // A rotation replaced the upstream while it answered: its refusal (a 407 for the
    // ended session's token, say) says nothing of the route now in place. The client
    // may try again through that one.
    conn.closeGateway();
    co_await writeReply(conn, kReply502);
    co_return false;
  }
  switch (answer->code) {
    case 200:
      if (!answer->exitIP.empty() && OnExitIPChanged) OnExitIPChanged(answer->exitIP);
      co_return true;
    case 402:
      SetRouteDepleted();
      co_await writeReply(conn, kReply402);
      conn.closeGateway();
      upstreamDeadWithReason("depleted");
      co_return false;
    case 407:
      co_await writeReply(conn, kReply407);
      conn.closeGateway();
      upstreamDeadWithReason("auth_invalid");
      co_return false;
    default:
      break;
  }

  if (answer->routeDead) {
    SetRouteDead(false);
    co_await writeReply(conn, kReply502);
    conn.closeGateway();
    upstreamDeadWithReason("connection_failed");
    co_return false;
  }
  if (answer->code < 500) {
    const std::string reply = relayedStatusReply(answer->status);
    co_await writeReply(conn, reply);
  } else {
    co_await writeReply(conn, kReply502);
  }
  conn.closeGateway();
  co_return false;
}

}  // namespace tarnwick::proxy
