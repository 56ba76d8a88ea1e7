/*
 * Arms a one-shot timer that closes the connection unless it is disarmed first. The handler holds
 * a shared reference, so the deadline outlives its owner.
 */
#include "proxy/close_deadline.h"

namespace tarnwick::proxy {

std::shared_ptr<CloseDeadline> CloseDeadline::arm(const Executor& ex, Conn& conn,
                                                  std::chrono::steady_clock::duration limit) {
  auto deadline = std::make_shared<CloseDeadline>(ex);
  deadline->conn_ = &conn;
  deadline->timer_.expires_after(limit);
  deadline->timer_.async_wait([deadline](const std::error_code& ec) {
    // Cancel gives an error code, and a null conn_ covers a handler that was already queued when
    // disarm ran.
    if (ec || deadline->conn_ == nullptr) return;
    deadline->expired_ = true;
    deadline->conn_->close();
  });
  return deadline;
}

}  // namespace tarnwick::proxy
