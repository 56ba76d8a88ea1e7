/*
 * Keeps each loop's running watches in a doubly linked list in start order; since every watch gets
 * the same `limit_`, that is also due order, so the front is the earliest. One timer, armed for
 * the front, closes every due connection when it fires and then rearms for the next front.
 */
#include "proxy/head_deadlines.h"

namespace tarnwick::proxy {

void HeadDeadlines::Watch::stop() {
  if (owner_ != nullptr) owner_->unlink(*this);
}

void HeadDeadlines::start(Watch& watch, Conn& conn) {
  // Stopping first takes the watch out of any list it was in, so restarting it never links it
  // twice.
  watch.stop();
  watch.owner_ = this;
  watch.conn_ = &conn;
  watch.due_ = std::chrono::steady_clock::now() + limit_;
  watch.prev_ = back_;
  watch.next_ = nullptr;
  if (back_ != nullptr)
    back_->next_ = &watch;
  else
    front_ = &watch;
  back_ = &watch;
  // A timer already set fires no later than this limit; when it finds the
  // front not yet due it sets itself again.
  if (!armed_) armFor(watch.due_);
}

void HeadDeadlines::stop() {
  stopped_ = true;
  timer_.cancel();
}

void HeadDeadlines::unlink(Watch& watch) {
  if (watch.prev_ != nullptr)
    watch.prev_->next_ = watch.next_;
  else
    front_ = watch.next_;
  if (watch.next_ != nullptr)
    watch.next_->prev_ = watch.prev_;
  else
    back_ = watch.prev_;
  watch.owner_ = nullptr;
  watch.conn_ = nullptr;
  watch.prev_ = watch.next_ = nullptr;
}

void HeadDeadlines::armFor(std::chrono::steady_clock::time_point due) {
  if (stopped_) return;
  armed_ = true;
  timer_.expires_at(due);
  timer_.async_wait(Expired{this});
}

void HeadDeadlines::expired(const std::error_code& ec) {
  armed_ = false;
  // A cancelled wait, as from `stop`, comes with an error and leaves the list untouched.
  if (ec || stopped_) return;
  const auto now = std::chrono::steady_clock::now();
  while (front_ != nullptr && front_->due_ <= now) {
    Conn* conn = front_->conn_;
    // The connection pointer is saved first because `unlink` clears it; unlinking moves the loop
    // on to the next front.
    unlink(*front_);
    conn->close();
  }
  if (front_ != nullptr) armFor(front_->due_);
}

}  // namespace tarnwick::proxy
