#pragma once

#include <memory>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"
#include "proxy/head_deadlines.h"

namespace tarnwick::proxy {

struct Worker;

/// What the client speaks: it decides how refusals and the tunnel's opening are written.
enum class ClientProtocol { Http, Socks5 };

/// The state of one client connection while the proxy serves it: the
/// client, the gateway connection once dialled, and the abort switch that
/// the server's stop and the tracked-relay cut use. It registers itself
/// with its worker for its lifetime; all of it runs on that worker's thread.
class Connection {
 public:
  Connection(Worker& worker, TcpSocket client);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] Worker& worker() { return worker_; }
  [[nodiscard]] bool aborted() const { return aborted_; }
  /// The flag behind `aborted`, for steps that check it between their own steps.
  [[nodiscard]] const bool* abortFlag() const { return &aborted_; }

  /// Closes both connections; every pending and later step fails.
  void abort();
  /// Closes the gateway connection (if any), which ends a running relay.
  void closeGateway();

  Conn client;
  ClientProtocol protocol = ClientProtocol::Http;
  std::unique_ptr<Conn> gateway;  ///< dialled for this client or taken warm from the spares
  /// Closes the client unless it sends a whole request in time; stopped once it has.
  HeadDeadlines::Watch headDeadline;

 private:
  friend void abortAll(Worker& worker);

  Worker& worker_;
  Connection* prev_ = nullptr;
  Connection* next_ = nullptr;
  bool aborted_ = false;
};

/// Aborts every live connection of the worker (on its thread).
void abortAll(Worker& worker);

}  // namespace tarnwick::proxy
