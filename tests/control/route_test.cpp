// /healthcheck, /route-check, /rotate-and-wait and the route monitor.
#include <gtest/gtest.h>

#include <thread>

#include "control/control_fixture.h"

namespace tarnwick::control {
namespace {

using namespace std::chrono_literals;

// Adds shortcuts for the plain-text answers of /route-check and /healthcheck on top of the started
// controller and fixed catalogue.
class ControlRouteTest : public testsupport::ControlHarness {
 protected:
  [[nodiscard]] std::string routeCheck() const { return get("/route-check").body; }
  [[nodiscard]] std::string healthCheck() const { return get("/healthcheck").body; }
  /// The id of the simulator's one live session ("" when none is).
  [[nodiscard]] std::string liveSessionID() const {
    // Takes the first session in the snapshot whose status is active.
    const api::Json state = service.snapshot();
    for (const api::Json& s : state["sessions"]) {
      if (s["status"] == "active") return s["id"].get<std::string>();
    }
    return "";
  }
};

// Before any /connect, both checks answer "none", a POST rotation answers "failed", and other
// methods on /rotate-and-wait get 405.
TEST_F(ControlRouteTest, WithoutASession) {
  testsupport::Reply health = get("/healthcheck");
  EXPECT_EQ(health.body, "none");
  EXPECT_EQ(health.contentType, "text/plain");
  EXPECT_EQ(get("/route-check").body, "none");
  EXPECT_EQ(request("POST", "/rotate-and-wait").body, "failed");
  for (const char* method : {"GET", "DELETE"}) {
    testsupport::Reply refused = request(method, "/rotate-and-wait");
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(refused.body, "POST required\n") << method;
  }
}

TEST_F(ControlRouteTest, AnIdleRouteAnswersFromMemoryTrafficAsksTheService) {
  auto values = connect("US");
  const std::string ok = "ok " + values["TARNWICK_EXIT_IP"];
  // Every route-health call fails from here on: only an answer from memory can be "ok".
  server.faults().add({sim::FaultKind::ServerError,
                       "/v1/sessions/" + values["TARNWICK_SESSION_ID"] + "/route-health", 0ms, 502, 0});
  // No traffic has crossed the proxy since connect, so the controller answers from memory despite
  // the fault.
  EXPECT_EQ(routeCheck(), ok);
  // Moving bytes through the proxy makes the next /route-check ask the service, which now fails
  // with 502.
  echoThrough(std::stoi(values["TARNWICK_PORT"]));
  EXPECT_EQ(routeCheck(), "dead") << "traffic moved: the failed call reads as dead";
  EXPECT_EQ(healthCheck(), ok) << "for that one request only";
  server.faults().clear();
  // Once the fault is cleared, the check after traffic succeeds, and the following one answers ok
  // from memory.
  EXPECT_EQ(routeCheck(), ok);
  EXPECT_EQ(routeCheck(), ok);
}

TEST_F(ControlRouteTest, TheServicesVerdictMakesTheRouteDead) {
  struct Case {
    std::string reason;
    std::string answer;
    std::string proxyReply;
  };
  // A depleted verdict carries its reason into the answer and the proxy refuses with 402. Another
  // reason gives plain "dead" and a 503 refusal.
  for (const Case& c : {Case{"depleted", "dead depleted", "402"}, Case{"node_overloaded", "dead", "503"}}) {
    auto values = connect("US");
    const std::string id = values["TARNWICK_SESSION_ID"];
    ASSERT_TRUE(service.setRouteVerdict(id, {false, c.reason}));
    echoThrough(std::stoi(values["TARNWICK_PORT"]));
    EXPECT_EQ(routeCheck(), c.answer) << c.reason;
    // The service turns healthy again, yet the controller keeps its dead verdict without asking.
    ASSERT_TRUE(service.setRouteVerdict(id, {true, ""}));
    EXPECT_EQ(routeCheck(), c.answer) << "unhealthy answers from memory";
    EXPECT_EQ(healthCheck(), c.answer);
    EXPECT_NE(echoThrough(std::stoi(values["TARNWICK_PORT"])).find(c.proxyReply), std::string::npos);
    // On a dead route /rotate does not rotate: it reports the connection lost and asks for a new
    // /connect.
    EXPECT_EQ(get("/rotate").body, "DISCONNECTED=1\nERROR Connection lost. Run /connect to reconnect.\n");
  }
}

TEST_F(ControlRouteTest, ADeadGatewayRouteIsRepairedByRotateAndWait) {
  auto values = connect("US");
  const int proxyPort = std::stoi(values["TARNWICK_PORT"]);
  // Marks the route dead in the simulator. The echo call then moves traffic, so the next check
  // asks the service rather than answering from memory.
  ASSERT_TRUE(service.setRouteDead(values["TARNWICK_SESSION_ID"], true));
  echoThrough(proxyPort);
  EXPECT_EQ(routeCheck(), "dead");

  // The reply is "ok " followed by the new exit IP. The same proxy port must then echo that IP,
  // and only one session stays live.
  testsupport::Reply repaired = request("POST", "/rotate-and-wait");
  ASSERT_EQ(repaired.body.substr(0, 3), "ok ") << repaired.body;
  const std::string newIP = repaired.body.substr(3);
  EXPECT_NE(newIP, values["TARNWICK_EXIT_IP"]);
  EXPECT_EQ(routeCheck(), repaired.body);
  EXPECT_NE(echoThrough(proxyPort).find(newIP), std::string::npos);
  EXPECT_EQ(liveSessions(), 1);
}

TEST_F(ControlRouteTest, TheTotalsAtTheEndCountManualAndAutomaticRotations) {
  auto values = connect("US");
  const int proxyPort = std::stoi(values["TARNWICK_PORT"]);
  // Usage is put on each session of the chain: 100000000 on the first, 200000000 on the one made
  // by /rotate, and 400000000 on the one made by /rotate-and-wait.
  ASSERT_TRUE(service.addUsage(values["TARNWICK_SESSION_ID"], 100000000, 0));
  testsupport::Reply manual = get("/rotate");
  ASSERT_EQ(manual.status, 200) << manual.body;
  const std::string second = exportsOf(manual.body)["TARNWICK_SESSION_ID"];
  ASSERT_TRUE(service.addUsage(second, 200000000, 0));
  ASSERT_TRUE(service.setRouteDead(second, true));
  echoThrough(proxyPort);
  ASSERT_EQ(request("POST", "/rotate-and-wait").body.substr(0, 3), "ok ");
  ASSERT_TRUE(service.addUsage(liveSessionID(), 400000000, 0));

  // Stopping ends every session. The totals it returns must equal the simulator's own sums over
  // all three sessions.
  std::optional<api::SessionEndResponse> ended = controller->StopAndDisconnect();
  ASSERT_TRUE(ended.has_value());
  std::int64_t bytes = 0;
  double cost = 0;
  const api::Json state = service.snapshot();
  for (const api::Json& s : state["sessions"]) {
    EXPECT_EQ(s["status"], "ended");
    bytes += s["bytes_up"].get<std::int64_t>() + s["bytes_down"].get<std::int64_t>();
    cost += s["cost_usd"].get<double>();
  }
  EXPECT_EQ(state["sessions"].size(), 3u);
  EXPECT_EQ(ended->BytesTotal, bytes) << "all three sessions of the chain";
  EXPECT_NEAR(ended->CostUSD, cost, 1e-9);
  EXPECT_GT(ended->CostUSD, 0.0);
}

TEST_F(ControlRouteTest, AFailedAutomaticRotationLeavesTheProxyRefusing) {
  // The two switches fail the rotation in different ways, by a not_found reason or by refusing.
  // Either way the route stays dead and the proxy answers 503.
  for (const sim::RotationSwitch& rotation :
       {sim::RotationSwitch{"not_found", false}, sim::RotationSwitch{"", true}}) {
    auto values = connect("US");
    const int proxyPort = std::stoi(values["TARNWICK_PORT"]);
    ASSERT_TRUE(service.setRotation(values["TARNWICK_SESSION_ID"], rotation));
    ASSERT_TRUE(service.setRouteDead(values["TARNWICK_SESSION_ID"], true));
    echoThrough(proxyPort);
    EXPECT_EQ(request("POST", "/rotate-and-wait").body, "failed") << rotation.refuse;
    EXPECT_EQ(routeCheck(), "dead");
    EXPECT_NE(echoThrough(proxyPort).find("503"), std::string::npos);
  }
}

TEST_F(ControlRouteTest, TwoGoodProbesMakeADeadRouteHealthyAgain) {
  auto values = connect("US");
  // believeDead flips the controller's own verdict while the proxy still serves. waitFor polls
  // until the monitor, running every 20 ms under the fixture's environment, restores ok with the
  // same exit IP.
  ControllerTestAccess::believeDead(*controller, "auth_invalid");
  EXPECT_EQ(healthCheck(), "dead");
  EXPECT_TRUE(testsupport::waitFor([&] { return healthCheck() == "ok " + values["TARNWICK_EXIT_IP"]; }));
}

class ControlFailingProbeTest : public testsupport::ControlHarness {
 protected:
  // Nothing listens on port 443 of loopback: the gateway answers the probe with 502.
  testsupport::EnvGuard failingProbe{"TARNWICK_PROBE_HOST", "127.0.0.1"};
};

TEST_F(ControlFailingProbeTest, FailingProbesKeepTheRouteDead) {
  connect("US");
  ControllerTestAccess::believeDead(*controller, "auth_invalid");
  std::this_thread::sleep_for(500ms);  // many monitor periods
  // The route set dead by hand stays dead because no probe through the gateway succeeds.
  EXPECT_EQ(get("/healthcheck").body, "dead");
}

}  // namespace
}  // namespace tarnwick::control
