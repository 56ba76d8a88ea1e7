/*
 * Checks that signalName returns the symbolic name for common signals and falls back to "signal N"
 * for any other number, including 0 and values such as 200.
 */
#include "process/signal_name.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tarnwick::process {
namespace {

TEST(SignalName, CommonSignalsByNameOthersByNumber) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGKILL, "SIGKILL"}, Case{SIGTERM, "SIGTERM"},
                        Case{SIGABRT, "SIGABRT"}, Case{SIGBUS, "SIGBUS"}, Case{SIGPIPE, "SIGPIPE"},
                        Case{SIGUSR1, "SIGUSR1"}, Case{0, "signal 0"}, Case{200, "signal 200"}}) {
    EXPECT_EQ(signalName(c.signal), c.name);
  }
}

}  // namespace
}  // namespace tarnwick::process
