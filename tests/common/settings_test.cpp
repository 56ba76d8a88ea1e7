/*
 * Checks the environment-driven settings and their fallbacks. Blank or unusable values give the
 * built-in defaults. URL lists are split on commas with blanks dropped. Periods accept only
 * positive whole milliseconds. Counts are kept only inside their bounds. Each EnvGuard restores
 * its variable when it goes out of scope.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include "common/env_guard.h"

namespace tarnwick::settings {
namespace {

using testsupport::EnvGuard;

TEST(Settings, PublicDefaultsWhenUnsetOrBlank) {
  // A list of only spaces and commas counts as unset.
  EnvGuard urls("TARNWICK_IP_ECHO_URLS", " , ");
  EnvGuard probe("TARNWICK_PROBE_HOST", "");
  EnvGuard console("TARNWICK_CONSOLE_URL", "  ");
  EXPECT_EQ(IPEchoURLs(), (std::vector<std::string>{"https://ifconfig.me/ip", "https://api.ipify.org"}));
  EXPECT_EQ(ProbeHost(), "www.cloudflare.com");
  EXPECT_EQ(ConsoleURL(), "https://tarnwick.com/console");
}

TEST(Settings, EnvironmentReplacesThem) {
  // Entries are trimmed, and the empty one between the commas is skipped.
  EnvGuard urls("TARNWICK_IP_ECHO_URLS", " http://a/ip ,,http://b ");
  EnvGuard probe("TARNWICK_PROBE_HOST", "probe.test");
  EnvGuard console("TARNWICK_CONSOLE_URL", "http://console.test/add");
  EXPECT_EQ(IPEchoURLs(), (std::vector<std::string>{"http://a/ip", "http://b"}));
  EXPECT_EQ(ProbeHost(), "probe.test");
  EXPECT_EQ(ConsoleURL(), "http://console.test/add");
}

TEST(Settings, PeriodsInMillisecondsOrTheProductValues) {
  using std::chrono::milliseconds;
  struct Case {
    const char* value;
    milliseconds exitIP, monitor, balance, idle;
  };
  const milliseconds m15(15000), m60(60000);
  // A positive number, even padded with spaces, sets all four periods. Zero, negatives and unit
  // suffixes fall back to 0ms, 15s, 60s and 60s.
  for (const Case& c :
       {Case{"", milliseconds(0), m15, m60, m60},
        Case{" 250 ", milliseconds(250), milliseconds(250), milliseconds(250), milliseconds(250)},
        Case{"0", milliseconds(0), m15, m60, m60}, Case{"-5", milliseconds(0), m15, m60, m60},
        Case{"12ms", milliseconds(0), m15, m60, m60}}) {
    // Guards are made inside the loop, so each case starts from the previous state restored.
    EnvGuard exitIP("TARNWICK_EXIT_IP_TIMEOUT_MS", c.value);
    EnvGuard monitor("TARNWICK_MONITOR_PERIOD_MS", c.value);
    EnvGuard balance("TARNWICK_BALANCE_PERIOD_MS", c.value);
    EnvGuard idle("TARNWICK_IDLE_TIMEOUT_MS", c.value);
    EXPECT_EQ(ExitIPTimeout(), c.exitIP) << c.value;
    EXPECT_EQ(MonitorPeriod(), c.monitor) << c.value;
    EXPECT_EQ(BalancePeriod(), c.balance) << c.value;
    EXPECT_EQ(TunnelIdleTimeout(), c.idle) << c.value;
  }
}

TEST(Settings, GatewaySparesWithinBoundsOrTheDefault) {
  struct Case {
    const char* value;
    int spares;
  };
  for (const Case& c :
       {Case{"", 4}, Case{" 0 ", 0}, Case{"16", 16}, Case{"17", 4}, Case{"-1", 4}, Case{"2x", 4}}) {
    EnvGuard spares("TARNWICK_GATEWAY_SPARES", c.value);
    EXPECT_EQ(GatewaySpares(), c.spares) << c.value;
  }
}

TEST(Settings, ProxyThreadsWithinBoundsOrLeftToTheProxy) {
  struct Case {
    const char* value;
    int threads;
  };
  // Threads from 1 to 64 are kept; anything else gives 0, leaving the choice to the proxy.
  for (const Case& c : {Case{"", 0}, Case{"1", 1}, Case{" 64 ", 64}, Case{"0", 0}, Case{"65", 0}, Case{"-2", 0},
                        Case{"8 threads", 0}}) {
    EnvGuard threads("TARNWICK_PROXY_THREADS", c.value);
    EXPECT_EQ(ProxyThreads(), c.threads) << c.value;
  }
}

}  // namespace
}  // namespace tarnwick::settings
