#include "proxy/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

namespace tarnwick::proxy {
namespace {

// Runs in a child process of its own: the limit is process-wide and raised once.
void lowerThenRaise() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max <= 256) std::exit(0);  // nothing to raise here
  limit.rlim_cur = 256;
  setrlimit(RLIMIT_NOFILE, &limit);
  const OpenFileLimit raised = RaiseOpenFileLimit();
  getrlimit(RLIMIT_NOFILE, &limit);
  const bool ok = raised.before == 256 && raised.now == limit.rlim_cur && limit.rlim_cur > 256 &&
                  RaiseOpenFileLimit().now == raised.now;
  std::exit(ok ? 0 : 1);
}

TEST(OpenFileLimitDeathTest, SoftLimitIsRaisedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lowerThenRaise(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick::proxy
