#pragma once

#include <optional>
#include <thread>

#include "proxy/asio_compat.h"
#include "proxy/gateway_spares.h"
#include "proxy/head_deadlines.h"

namespace tarnwick::proxy {

class Connection;

/// One event loop of a server and the thread that runs it. A client
/// connection lives on one worker for its whole life, so its coroutines
/// never run concurrently and need no strand. The connection list and the
/// stop flag are touched only on the worker's own thread.
struct Worker {
  asio::io_context ctx{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepAlive;
  /// The proxy port's listening socket, through a descriptor of this loop's own.
  std::optional<TcpAcceptor> listener;
  Connection* connections = nullptr;  ///< head of the intrusive list of live connections
  bool stopped = false;               ///< set when the server stops; new connections abort at once
  std::thread thread;
  std::optional<GatewaySpares> spares;  ///< warm gateway connections; after `ctx`, so closed before it
  std::optional<HeadDeadlines> heads;   ///< the limits on clients that have not sent a whole request
};

}  // namespace tarnwick::proxy
