// Serving a connection that a confined command's program opened to an
// address outside its network namespace, redirected to the proxy there: its
// target is known from where it was going, so it skips the HTTP head and
// goes straight to the gates, the gateway's CONNECT and the relay.

#include <utility>

#include "proxy/active_conn_guard.h"
#include "proxy/connection.h"
#include "proxy/server.h"

namespace tarnwick::proxy {

// Every refusal on the way (a gate, the gateway's answer) resets the
// client: see `Conn::resetOnRefusal`.
Task<> Server::handleRedirected(Worker& worker, TcpSocket socket, std::string target) {
  ActiveConnGuard active(*this);
  Connection conn(worker, std::move(socket));
  conn.client.resetOnRefusal = true;
  const bool stateRefused = co_await checkRouteState(conn);
  if (stateRefused) co_return;
  const bool budgetRefused = co_await checkBudget(conn);
  if (budgetRefused) co_return;
  const bool open = co_await dialAndSendConnect(conn, std::move(target));
  if (!open) co_return;
  co_await relayTunnel(conn);
  endTunnel(conn);
}

}  // namespace tarnwick::proxy
