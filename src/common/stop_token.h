#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// A stop request shared between one or more sources and any number of tokens and callbacks,
// with the member names and guarantees of the standard library's stop_source, stop_token and
// stop_callback (which not every standard library ships yet).

namespace tarnwick {

namespace detail {

/// One registered callback; linked into its state's list until it runs or is deregistered.
struct StopCallbackNode {
  using Run = void (*)(void* owner) noexcept;
  StopCallbackNode(Run run, void* owner) : run(run), owner(owner) {}

  Run run;
  void* owner;
  StopCallbackNode* prev = nullptr;
  StopCallbackNode* next = nullptr;
  bool linked = false;
};

/// The state that sources, tokens and callbacks share.
class StopState {
 public:
  [[nodiscard]] bool requested() const { return requested_.load(std::memory_order_acquire); }
  [[nodiscard]] bool possible() const { return requested() || sources_.load(std::memory_order_acquire) > 0; }
  void addSource() { sources_.fetch_add(1, std::memory_order_relaxed); }
  void dropSource() { sources_.fetch_sub(1, std::memory_order_acq_rel); }

  /// Runs every registered callback on this thread; false when stop was requested before.
  bool requestStop();
  /// Registers `node`; false when stop was already requested (the node is not kept).
  bool add(StopCallbackNode& node);
  /// Deregisters `node`. When its callback is running on another thread, waits for it to return.
  void remove(StopCallbackNode& node);

 private:
  void unlink(StopCallbackNode& node);

  std::atomic<bool> requested_{false};
  std::atomic<int> sources_{0};
  std::mutex mu_;
  std::condition_variable callbackReturned_;
  StopCallbackNode* head_ = nullptr;     // mu_
  StopCallbackNode* running_ = nullptr;  // mu_: the callback being run, if any
  std::thread::id stopper_;              // mu_: the thread that requested stop
};

}  // namespace detail

/// Tells whether stop has been requested of the source it came from.
/// A default-constructed token has no source: stop is never requested.
class StopToken {
 public:
  StopToken() = default;

  [[nodiscard]] bool stop_requested() const noexcept { return state_ && state_->requested(); }
  /// False when stop can never be requested: no source, or none left and none requested.
  [[nodiscard]] bool stop_possible() const noexcept { return state_ && state_->possible(); }

 private:
  friend class StopSource;
  template <class Callback>
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::StopState> state_;
};

/// Requests stop, once, of every token taken from it or its copies.
class StopSource {
 public:
  StopSource() : state_(std::make_shared<detail::StopState>()) { state_->addSource(); }
  StopSource(const StopSource& other) : state_(other.state_) {
    if (state_) state_->addSource();
  }
  StopSource(StopSource&& other) noexcept = default;
  StopSource& operator=(StopSource other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~StopSource() {
    if (state_) state_->dropSource();
  }

  [[nodiscard]] StopToken get_token() const noexcept { return StopToken(state_); }
  [[nodiscard]] bool stop_requested() const noexcept { return state_ && state_->requested(); }
  /// Requests stop and runs the registered callbacks on this thread; false when it was requested before.
  bool request_stop() noexcept { return state_ && state_->requestStop(); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

/// Runs `Callback` once when stop is requested: on the requesting thread, or at once on the
/// constructing thread when stop was requested before. The destructor deregisters it and, when
/// it is running on another thread, waits for it to return.
template <class Callback>
class StopCallback {
 public:
  template <class C>
  explicit StopCallback(const StopToken& token, C&& callback)
      : callback_(std::forward<C>(callback)), state_(token.state_) {
    if (state_ && !state_->add(node_)) {
      state_.reset();
      callback_();
    }
  }
  ~StopCallback() {
    if (state_) state_->remove(node_);
  }
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  static void run(void* owner) noexcept { static_cast<StopCallback*>(owner)->callback_(); }

  detail::StopCallbackNode node_{&StopCallback::run, this};
  Callback callback_;
  std::shared_ptr<detail::StopState> state_;
};

template <class Callback>
StopCallback(StopToken, Callback) -> StopCallback<Callback>;

}  // namespace tarnwick
