#include "process/signal_relay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/stop_token.h"

namespace tarnwick::process {
namespace {

// SIGUSR2 stands in for SIGINT: the test process must survive it whatever happens.
TEST(SignalRelay, RemembersTheFirstSignalStopsAndForwards) {
  SignalRelay relay({SIGUSR2});
  EXPECT_FALSE(relay.received());
  EXPECT_FALSE(relay.stopToken().stop_requested());

  std::promise<int> forwarded;
  ::kill(::getpid(), SIGUSR2);
  EXPECT_EQ(relay.wait(), SIGUSR2);
  EXPECT_TRUE(relay.stopToken().stop_requested());
  // A forward set after the first signal is told about it, and sees the later ones.
  EXPECT_EQ(relay.setForward([&forwarded](int sig) { forwarded.set_value(sig); }), SIGUSR2);
  ::kill(::getpid(), SIGUSR2);
  EXPECT_EQ(forwarded.get_future().get(), SIGUSR2);
  relay.setForward({});
}

TEST(SignalRelay, WaitEndsWhenTheOtherTokenStopsFirst) {
  SignalRelay relay({SIGUSR2});
  StopSource other;
  std::thread stopper([&other] { other.request_stop(); });
  EXPECT_FALSE(relay.waitUnless(other.get_token()));
  stopper.join();
  ::kill(::getpid(), SIGUSR2);
  EXPECT_EQ(relay.waitUnless(StopSource().get_token()), SIGUSR2);
}

TEST(SignalRelay, EndsWithoutASignal) {
  std::atomic<int> calls{0};
  {
    SignalRelay relay({SIGUSR2});
    EXPECT_FALSE(relay.setForward([&calls](int) { ++calls; }));
  }
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tarnwick::process
