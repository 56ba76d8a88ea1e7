/*
 * Drives RunWatcher against real child processes, with display output captured in `printed`. When
 * the upstream dies, the watcher runs the cut callback once, prints one notice and sends SIGTERM.
 * It sends SIGKILL if the child outlives the grace period. Calling childEnded disarms any signal
 * not yet sent. Children that ignore SIGTERM show the escalation and the disarming apart.
 */
#include "cli/run_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "display/display.h"
#include "process/child_process.h"

namespace tarnwick::cli {
namespace {

using process::ChildExit;
using process::ChildProcess;
using process::currentEnvironment;

using namespace std::chrono_literals;

// A child that shrugs off SIGTERM, as a careless program might.
ChildProcess stubbornChild() {
  // The shell ignores SIGTERM, so only SIGKILL ends it before the 30-second sleep.
  Result<ChildProcess> child =
      ChildProcess::Spawn({"sh", "-c", "trap '' TERM; sleep 30"}, currentEnvironment(), false);
  EXPECT_TRUE(child);
  ::usleep(100000);  // let the shell set its trap
  return std::move(*child);
}

// True when the process has ended (a zombie still answers kill(pid, 0)).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place, so the test's later wait can still reap it; WNOHANG makes
  // the check return at once.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

class RunWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every printed line is collected here, so tests compare exact text rather than terminal
    // output.
    display::SetSink([this](std::string_view text) { printed += text; });
  }
  void TearDown() override { display::SetSink({}); }
  std::string printed;
  // Atomic because the watcher may run its cut callback on a thread of its own.
  std::atomic<int> cuts{0};
};

TEST_F(RunWatcherTest, CutsTheRouteTermsTheGroupAndKillsItAfterTheGrace) {
  Result<ChildProcess> child = ChildProcess::Spawn({"sleep", "30"}, currentEnvironment(), false);
  ASSERT_TRUE(child);
  RunWatcher watcher(
      child->pid(), [this] { ++cuts; }, 10s);
  // Reason text is not part of the printed notice; the expected output below is the same whatever
  // is passed.
  watcher.onUpstreamDead("depleted");
  Result<ChildExit> exit = child->wait();
  watcher.childEnded();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, SIGTERM);
  EXPECT_EQ(cuts, 1);
  EXPECT_TRUE(watcher.fired());
  EXPECT_EQ(printed, "\n  Connection lost during execution. Command killed.\n");

  ChildProcess stubborn = stubbornChild();
  // A 200ms grace; the child ignores SIGTERM, so it ends by SIGKILL after the grace expires.
  RunWatcher patient(stubborn.pid(), {}, 200ms);
  patient.onUpstreamDead("connection_failed");
  patient.onUpstreamDead("connection_failed");  // a second report keeps the first deadline
  exit = stubborn.wait();
  patient.childEnded();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, SIGKILL);
}

// Once childEnded has been called, an upstream report must not cut the route, print anything or
// signal the process.
TEST_F(RunWatcherTest, DoesNothingOnceTheChildHasEnded) {
  ChildProcess stubborn = stubbornChild();
  {
    RunWatcher watcher(
        stubborn.pid(), [this] { ++cuts; }, 200ms);
    watcher.childEnded();
    watcher.onUpstreamDead("auth_invalid");
    EXPECT_FALSE(watcher.fired());
  }
  EXPECT_EQ(cuts, 0);
  EXPECT_EQ(printed, "");
  ::usleep(300000);
  // 300ms is past the 200ms grace, so a kill would have landed by now.
  EXPECT_FALSE(hasEnded(stubborn.pid())) << "a disarmed watcher signalled the child";
}

TEST_F(RunWatcherTest, EscalationEndsUnfiredWhenTheChildEndsWithinTheGrace) {
  ChildProcess stubborn = stubbornChild();
  // The report arms a 300ms escalation; childEnded right after must cancel it before it fires.
  RunWatcher watcher(stubborn.pid(), {}, 300ms);
  watcher.onUpstreamDead("depleted");
  watcher.childEnded();
  ::usleep(500000);
  EXPECT_FALSE(hasEnded(stubborn.pid())) << "the escalation fired after the child's wait returned";
}

}  // namespace
}  // namespace tarnwick::cli
