#pragma once

// A simulated service with its gateway on loopback, a fresh configuration
// directory and the IP-echo endpoint pointed at the gateway's echo host.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/client.h"
#include "common/env_guard.h"
#include "sim/gateway.h"
#include "sim/live_gateway_sessions.h"
#include "sim/service.h"
#include "sim/sim_server.h"

namespace tarnwick::session::testsupport {

using tarnwick::testsupport::EnvGuard;
using tarnwick::testsupport::TempDir;

inline constexpr const char* kKey = "tw_a000000000000000000000000000000000000000000000000000000000000000";
inline constexpr const char* kEchoURL = "http://echo.tarnwick.test/ip";

inline sim::Seed harnessSeed() {
  Result<sim::Seed> seed = sim::parseSeed(R"({
    "gateway": "127.0.0.1:0", "low_balance_usd": 1.0, "send_exit_ip": true,
    "rates": {"residential_per_gb": 4.0, "datacenter_per_gb": 1.0},
    "accounts": [{"email": "a@x.test", "api_key": "tw_a000000000000000000000000000000000000000000000000000000000000000", "balance_usd": 10}],
    "locations": [{"country": "US", "residential_count": 3, "datacenter_count": 1}]})");
  EXPECT_TRUE(seed) << seed.error().text();
  return *seed;
}

/// The service, its API server and its gateway, each on a free loopback port.
class SimHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(0));
    auto address = gateway.start();
    ASSERT_TRUE(address) << address.error().text();
    gatewayAddress = *address;
    service.setGateway(gatewayAddress);
  }
  void TearDown() override {
    gateway.stop();
    server.stop();
  }

  /// A client with patient limits: on a loaded machine under the sanitizers a slow answer
  /// of the simulator must not read as a failed call.
  [[nodiscard]] api::Client client() const {
    using std::chrono::milliseconds;
    return api::New(server.url(), kKey, {milliseconds(120000), milliseconds(120000), milliseconds(120000)});
  }

  /// The service's view of a session by id (null when unknown).
  [[nodiscard]] api::Json sessionState(const std::string& id) const {
    api::Json state = service.snapshot();
    for (const auto& s : state["sessions"]) {
      if (s["id"] == id) return s;
    }
    return nullptr;
  }
  [[nodiscard]] api::Json lastConnectReport() const { return service.snapshot()["connect_reports"].back(); }

  TempDir home;
  EnvGuard homeVar{"TARNWICK_HOME", home.path().string()};
  EnvGuard echoVar{"TARNWICK_IP_ECHO_URLS", kEchoURL};
  sim::SimService service{harnessSeed()};
  sim::SimServer server{service};
  sim::Gateway gateway{sim::GatewayConfig{}, std::make_shared<sim::LiveGatewaySessions>(service)};
  std::string gatewayAddress;
};

}  // namespace tarnwick::session::testsupport
