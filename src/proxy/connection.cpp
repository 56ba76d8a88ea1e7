/*
 * Keeps each worker's live connections in an intrusive doubly linked list headed by
 * worker.connections, which lets abortAll reach every one of them.
 */
#include "proxy/connection.h"

#include "proxy/worker.h"

namespace tarnwick::proxy {

Connection::Connection(Worker& worker, TcpSocket socket) : client(std::move(socket)), worker_(worker) {
  next_ = worker_.connections;
  if (next_ != nullptr) next_->prev_ = this;
  worker_.connections = this;
  // A connection created after its worker stopped is aborted at once, so every step it starts
  // fails.
  if (worker_.stopped) abort();
}

Connection::~Connection() {
  // Removing the head moves worker.connections on to the next connection.
  if (prev_ != nullptr)
    prev_->next_ = next_;
  else
    worker_.connections = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
}

void Connection::abort() {
  aborted_ = true;
  client.close();
  closeGateway();
}

void Connection::closeGateway() {
  if (gateway) gateway->close();
}

void abortAll(Worker& worker) {
  for (Connection* c = worker.connections; c != nullptr; c = c->next_) c->abort();
}

}  // namespace tarnwick::proxy
