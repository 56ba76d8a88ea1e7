#include "process/parent_death.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/child_process.h"

namespace tarnwick::process {
namespace {

// Reads until end of file: when every holder of the pipe's other end is gone.
void readToEnd(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
  }
}

// A stand-in for tarnwick, killed by SIGKILL while its command runs: the command
// must not outlive it. The command holds `alive`, which reads as ended once it is
// gone; the test waits for exactly that (and fails by its time-out otherwise).
TEST(ParentDeath, TheCommandEndsWhenItsParentIsKilled) {
  ASSERT_TRUE(parentDeathSignalAvailable());
  int alive[2];
  int ready[2];
  ASSERT_EQ(::pipe(alive), 0);
  ASSERT_EQ(::pipe(ready), 0);
  ::fcntl(alive[0], F_SETFD, FD_CLOEXEC);
  for (int fd : ready) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    Result<ChildProcess> command = ChildProcess::Spawn({"sleep", "1000"}, currentEnvironment(), false);
    ::close(alive[1]);
    const char started = command ? 1 : 0;
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &started, 1);
    for (;;) ::pause();
  }
  ::close(alive[1]);
  ::close(ready[1]);
  char started = 0;
  ASSERT_EQ(::read(ready[0], &started, 1), 1);
  ASSERT_EQ(started, 1);

  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  readToEnd(alive[0]);
  ::close(alive[0]);
  ::close(ready[0]);
}

}  // namespace
}  // namespace tarnwick::process
