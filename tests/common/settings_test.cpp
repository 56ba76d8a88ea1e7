#include "common/settings.h"

#include <gtest/gtest.h>

#include "common/env_guard.h"

namespace tarnwick::settings {
namespace {

using testsupport::EnvGuard;

TEST(Settings, PublicDefaultsWhenUnsetOrBlank) {
  EnvGuard urls("TARNWICK_IP_ECHO_URLS", " , ");
  EnvGuard probe("TARNWICK_PROBE_HOST", "");
  EnvGuard console("TARNWICK_CONSOLE_URL", "  ");
  EXPECT_EQ(IPEchoURLs(), (std::vector<std::string>{"https://ifconfig.me/ip", "https://api.ipify.org"}));
  EXPECT_EQ(ProbeHost(), "www.cloudflare.com");
  EXPECT_EQ(ConsoleURL(), "https://tarnwick.com/console");
}

TEST(Settings, EnvironmentReplacesThem) {
  EnvGuard urls("TARNWICK_IP_ECHO_URLS", " http://a/ip ,,http://b ");
  EnvGuard probe("TARNWICK_PROBE_HOST", "probe.test");
  EnvGuard console("TARNWICK_CONSOLE_URL", "http://console.test/add");
  EXPECT_EQ(IPEchoURLs(), (std::vector<std::string>{"http://a/ip", "http://b"}));
  EXPECT_EQ(ProbeHost(), "probe.test");
  EXPECT_EQ(ConsoleURL(), "http://console.test/add");
}

}  // namespace
}  // namespace tarnwick::settings
