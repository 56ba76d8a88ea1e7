// Requests at the same time as each other and as the controller's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "control/control_fixture.h"

namespace tarnwick::control {
namespace {

using namespace std::chrono_literals;

// Requests run on their own threads through async, and Hold faults park a service call until
// release, which fixes the order in which concurrent requests reach the controller.
class ControlConcurrentTest : public testsupport::ControlHarness {
 protected:
  /// Clears the faults (releasing held requests) when the test ends early, before the
  /// requests' futures, declared earlier, wait for their answers.
  struct ClearFaultsOnExit {
    sim::Faults& faults;
    ~ClearFaultsOnExit() { faults.clear(); }
  };

  // The lambda copies method, path and params, so the request does not depend on the caller's
  // arguments. std::launch::async forces a separate thread, and the returned future blocks in its
  // destructor until the request finishes.
  std::future<testsupport::Reply> async(const std::string& method, const std::string& path,
                                        httplib::Params params = {}) {
    return std::async(std::launch::async,
                      [this, method, path, params] { return request(method, path, params); });
  }
};

TEST_F(ControlConcurrentTest, AConnectWhileAnotherIsUnderWayIsAskedToTryAgain) {
  auto old = connect("DE");
  // The first creation waits at the service until the second request has its answer.
  server.faults().add({sim::FaultKind::Hold, "/v1/sessions/create", {}, 0, 1});
  auto us = async("GET", "/connect", {{"country", "US"}});
  ClearFaultsOnExit cleared{server.faults()};
  // Waiting until one call is held ensures the first connect is inside its service call before the
  // second arrives.
  ASSERT_TRUE(testsupport::waitFor([&] { return server.faults().held() == 1; }));
  testsupport::Reply busy = get("/connect", {{"country", "GB"}});
  // The second connect is refused at once with 409 rather than queued behind the first.
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "ERROR Another connect is in progress. Try again.\n");
  server.faults().release();
  testsupport::Reply first = us.get();
  ASSERT_EQ(first.status, 200) << first.body;

  EXPECT_EQ(liveSessions(), 1) << "the replaced session was ended, the refused one never made";
  EXPECT_EQ(sessionState(old["TARNWICK_SESSION_ID"])["status"], "ended");
  EXPECT_NE(get("/status").body.find("Country:  US"), std::string::npos);
  EXPECT_EQ(get("/connect", {{"country", "GB"}}).status, 200) << "the next connect is served";
}

// While creation is held, route checks and /status answer straight away and show no session; the
// new session appears only after release.
TEST_F(ControlConcurrentTest, RouteChecksAnswerWhileAConnectWaits) {
  server.faults().add({sim::FaultKind::Hold, "/v1/sessions/create", {}, 0, 1});
  auto pending = async("GET", "/connect", {{"country", "US"}});
  ClearFaultsOnExit cleared{server.faults()};
  ASSERT_TRUE(testsupport::waitFor([&] { return server.faults().held() == 1; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get("/route-check").body, "none");
  EXPECT_EQ(get("/status").body, "Not connected.\n");
  server.faults().release();
  EXPECT_EQ(pending.get().status, 200);
  EXPECT_EQ(get("/route-check").body.substr(0, 3), "ok ");
}

// The route is marked dead and the rotation started by the first rotate-and-wait is held at the
// service; meanwhile both probes answer rotating and the proxy refuses with 503. The second
// request joins as a waiter (rotationWaiters reaches 1) instead of starting its own rotation, so
// both get the same outcome and the service holds only the original session plus one rotated
// session.
TEST_F(ControlConcurrentTest, RotateAndWaitRequestsShareOneRotation) {
  auto values = connect("US");
  const int proxyPort = std::stoi(values["TARNWICK_PORT"]);
  const std::string id = values["TARNWICK_SESSION_ID"];
  ASSERT_TRUE(service.setRouteDead(id, true));
  echoThrough(proxyPort);
  server.faults().add({sim::FaultKind::Hold, "/v1/sessions/" + id + "/rotate", {}, 0, 1});

  auto first = async("POST", "/rotate-and-wait");
  ClearFaultsOnExit cleared{server.faults()};
  ASSERT_TRUE(testsupport::waitFor([&] { return server.faults().held() == 1; }));
  EXPECT_EQ(get("/healthcheck").body, "rotating");
  EXPECT_EQ(get("/route-check").body, "rotating");
  EXPECT_NE(echoThrough(proxyPort).find("503"), std::string::npos) << "refused while rotating";
  auto second = async("POST", "/rotate-and-wait");
  ASSERT_TRUE(testsupport::waitFor([&] { return ControllerTestAccess::rotationWaiters(*controller) == 1; }));
  server.faults().release();
  const std::string outcome = first.get().body;
  EXPECT_EQ(outcome.substr(0, 3), "ok ") << outcome;
  EXPECT_EQ(second.get().body, outcome);
  EXPECT_EQ(service.snapshot()["sessions"].size(), 2u) << "one rotation only";
  EXPECT_EQ(get("/route-check").body, outcome);
}

TEST_F(ControlConcurrentTest, TunnelsRunWhileTheRouteIsRotatedAndChecked) {
  auto values = connect("US");
  const int proxyPort = std::stoi(values["TARNWICK_PORT"]);
  std::atomic<bool> done{false};
  // A background thread keeps echoing through the proxy until done is set, counting the non-empty
  // answers.
  auto traffic = std::async(std::launch::async, [&] {
    int answered = 0;
    while (!done) answered += echoThrough(proxyPort).empty() ? 0 : 1;
    return answered;
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get("/rotate").status, 200);
    get("/route-check");
    get("/status");
  }
  done = true;
  // At least one echo must get through across the three rotations, and the rotations leave only
  // one live session.
  EXPECT_GT(traffic.get(), 0);
  EXPECT_EQ(liveSessions(), 1);
}

TEST_F(ControlConcurrentTest, StoppingDuringAConnectLeavesNoSessionRunning) {
  connect("DE");
  // Creation is slowed by 500 ms and the stop comes after 100 ms, so it lands while the connect is
  // still pending.
  server.faults().add({sim::FaultKind::Slow, "/v1/sessions/create", 500ms, 0, 1});
  auto pending = async("GET", "/connect", {{"country", "US"}});
  std::this_thread::sleep_for(100ms);  // the connect waits at the service, or has not yet arrived
  // StopAndDisconnect returns the end response for the current DE session. The pending connect
  // then gets either status -1 or the connection-failed message, and in both cases no session may
  // remain live.
  std::optional<api::SessionEndResponse> ended = controller->StopAndDisconnect();
  EXPECT_TRUE(ended.has_value());
  testsupport::Reply reply = pending.get();
  EXPECT_TRUE(reply.status == -1 || reply.body == "ERROR Connection failed. Try again or contact support.\n")
      << reply.status << " " << reply.body;
  EXPECT_EQ(liveSessions(), 0);
  controller.reset();
}

}  // namespace
}  // namespace tarnwick::control
