/*
 * Exercises the stop primitives across threads. StopSource copies share one stop state,
 * request_stop succeeds once, and tokens see it. StopCallback runs its function once, on the
 * requesting thread or at construction if stop already came. Deregistering waits for a running
 * callback. StoppableCondition waits end on readiness or on stop, with the lock held.
 * JoiningThread requests stop and joins when it is replaced or destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/joining_thread.h"
#include "common/stop_token.h"
#include "common/stoppable_condition.h"

namespace tarnwick {
namespace {

TEST(StopTokenConcurrent, RequestReachesEveryTokenOnce) {
  EXPECT_FALSE(StopToken().stop_requested());
  // A default token has no source, so stop can be neither requested nor possible.
  EXPECT_FALSE(StopToken().stop_possible());

  StopToken token;
  {
    StopSource source;
    const StopSource copy = source;
    token = source.get_token();
    EXPECT_TRUE(token.stop_possible());
    EXPECT_TRUE(source.request_stop());
    EXPECT_TRUE(copy.stop_requested());
    // Only the first request returns true.
    EXPECT_FALSE(source.request_stop());
    EXPECT_TRUE(token.stop_requested());
  }
  const StopToken orphan = StopSource().get_token();  // its source is gone
  // Once its only source is gone, an unstopped token can never be stopped.
  EXPECT_FALSE(orphan.stop_possible());
  EXPECT_TRUE(token.stop_possible());  // requested stays possible
}

TEST(StopTokenConcurrent, CallbackRunsOnceWhereverStopIsRequested) {
  StopSource source;
  int ran = 0;
  {
    StopCallback before(source.get_token(), [&ran] { ++ran; });
    std::optional<StopCallback<std::function<void()>>> removed;
    // Registered then destroyed before the stop, so it must never run.
    removed.emplace(source.get_token(), [] { ADD_FAILURE() << "deregistered callback ran"; });
    removed.reset();
    std::thread stopper([&source] { source.request_stop(); });
    stopper.join();
    EXPECT_EQ(ran, 1);
    source.request_stop();
    EXPECT_EQ(ran, 1);
    // Stop already happened, so the constructor runs the callback on this thread.
    StopCallback after(source.get_token(), [&ran] { ++ran; });  // runs here, at once
    EXPECT_EQ(ran, 2);
  }
  // A token without a source never stops, so this callback never runs.
  StopCallback none(StopToken(), [] { ADD_FAILURE() << "a token without a source stopped"; });
}

TEST(StopTokenConcurrent, CallbackMayEndItsOwnRegistration) {
  StopSource source;
  std::unique_ptr<StopCallback<std::function<void()>>> self;
  // The callback destroys its own StopCallback while running; request_stop must return without
  // deadlock.
  self = std::make_unique<StopCallback<std::function<void()>>>(source.get_token(), [&self] { self.reset(); });
  EXPECT_TRUE(source.request_stop());
  EXPECT_EQ(self, nullptr);
}

// The callback reads its own captured state after the deregistering thread has begun to
// destroy it; the destructor must wait for it to return (else the sanitizers see a use after free).
TEST(StopTokenConcurrent, DeregisteringWaitsForTheRunningCallback) {
  StopSource source;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};
  auto callback = [&entered, released, &returned, label = std::string(64, 'x')] {
    entered.set_value();
    released.wait();
    EXPECT_EQ(label.size(), 64U);
    returned = true;
  };
  // The callback is copied into the registration, so its captured label lives and dies with
  // `registered`.
  auto registered = std::make_unique<StopCallback<decltype(callback)>>(source.get_token(), callback);
  std::thread stopper([&source] { source.request_stop(); });
  // Holds until the callback is running on the stopper thread before deregistering.
  entered.get_future().wait();
  std::thread deregister([&registered, &returned] {
    registered.reset();
    // reset must not return until the callback has finished.
    EXPECT_TRUE(returned);
  });
  // Lets the callback finish only after deregistration has started.
  release.set_value();
  deregister.join();
  stopper.join();
}

TEST(StopTokenConcurrent, ConditionWaitEndsOnStopOrReadiness) {
  std::mutex mu;
  StoppableCondition condition;
  bool ready = false;

  // Many rounds, so that a stop landing between the waiter's check and its sleep would hang one.
  for (int round = 0; round < 200; ++round) {
    StopSource source;
    std::promise<bool> outcome;
    std::thread waiter([&] {
      std::unique_lock lock(mu);
      // Returns false because the predicate never became true; the stop alone woke it.
      outcome.set_value(condition.wait(lock, source.get_token(), [&ready] { return ready; }));
    });
    source.request_stop();
    EXPECT_FALSE(outcome.get_future().get());
    waiter.join();
  }

  std::thread notifier([&] {
    std::lock_guard lock(mu);
    ready = true;
    condition.notify_all();
  });
  {
    std::unique_lock lock(mu);
    // A live source that never stops, so only readiness can end this wait.
    EXPECT_TRUE(condition.wait(lock, StopSource().get_token(), [&ready] { return ready; }));
    // Each wait hands back the lock still held, whatever the outcome.
    EXPECT_TRUE(lock.owns_lock());
  }
  notifier.join();

  std::unique_lock lock(mu);
  ready = false;
  StopSource stopped;
  stopped.request_stop();
  EXPECT_FALSE(
      condition.wait_for(lock, stopped.get_token(), std::chrono::hours(1), [&ready] { return ready; }));
  EXPECT_FALSE(
      condition.wait_until(lock, StopToken(), std::chrono::steady_clock::now(), [&ready] { return ready; }));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(StopTokenConcurrent, JoiningThreadStopsAndJoinsWhenReplacedOrDestroyed) {
  std::vector<int> ended;
  std::mutex endedMu;
  auto waitForStop = [&ended, &endedMu](int id) {
    // The thread body takes the StopToken JoiningThread passes, and waits for nothing but stop.
    return [&ended, &endedMu, id](const StopToken& stop) {
      std::mutex mu;
      StoppableCondition condition;
      std::unique_lock lock(mu);
      condition.wait(lock, stop, [] { return false; });
      std::lock_guard guard(endedMu);
      ended.push_back(id);
    };
  };
  {
    JoiningThread thread(waitForStop(1));
    EXPECT_TRUE(thread.joinable());
    // Move-assigning stops and joins thread 1 before thread 2 takes its place.
    thread = JoiningThread(waitForStop(2));
    EXPECT_EQ(ended, std::vector<int>{1});
  }
  // Leaving the scope stops and joins thread 2.
  EXPECT_EQ(ended, (std::vector<int>{1, 2}));

  bool ran = false;
  // A callable without a token parameter is accepted too.
  JoiningThread plain([&ran] { ran = true; });
  plain.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(plain.joinable());
}

}  // namespace
}  // namespace tarnwick
