#include "common/stop_token.h"

namespace tarnwick::detail {

bool StopState::requestStop() {
  std::unique_lock lock(mu_);
  if (requested()) return false;
  stopper_ = std::this_thread::get_id();
  requested_.store(true, std::memory_order_release);
  // Each callback runs without the lock, so that it may register or deregister others.
  while (head_ != nullptr) {
    StopCallbackNode& node = *head_;
    unlink(node);
    running_ = &node;
    lock.unlock();
    node.run(node.owner);
    lock.lock();
    // The node may be gone now (a callback may end its own registration): only compare it.
    running_ = nullptr;
    callbackReturned_.notify_all();
  }
  return true;
}

bool StopState::add(StopCallbackNode& node) {
  std::lock_guard lock(mu_);
  if (requested()) return false;
  node.next = head_;
  if (head_ != nullptr) head_->prev = &node;
  head_ = &node;
  node.linked = true;
  return true;
}

void StopState::remove(StopCallbackNode& node) {
  std::unique_lock lock(mu_);
  if (node.linked) {
    unlink(node);
    return;
  }
  // Run already, or running: on this very thread (from inside the callback) it must not wait.
  if (stopper_ == std::this_thread::get_id()) return;
  callbackReturned_.wait(lock, [&] { return running_ != &node; });
}

void StopState::unlink(StopCallbackNode& node) {
  if (node.prev != nullptr) node.prev->next = node.next;
  if (node.next != nullptr) node.next->prev = node.prev;
  if (head_ == &node) head_ = node.next;
  node.prev = node.next = nullptr;
  node.linked = false;
}

}  // namespace tarnwick::detail
