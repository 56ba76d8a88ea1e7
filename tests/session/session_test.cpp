/*
 * Tests Start and Session against the simulated service and gateway of SimHarness. The exit IP may
 * be taken from the create answer or detected through the route, and each outcome is reported to
 * the service. The session file is written under TARNWICK_HOME and removed by Stop. Each test
 * starts a session through a helper that shares one StopSource with the test, then ends it with
 * Stop, which is refused once the service session has ended. The last test checks gatewayNeedsTLS
 * on its own.
 */
#include "session/session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/stop_token.h"
#include "proxy/test_support.h"
#include "session/info.h"
#include "session/session_fixture.h"

namespace tarnwick::session {
namespace {

using namespace std::chrono_literals;
using proxy::testsupport::TestSocket;
using proxy::testsupport::waitFor;
using testsupport::EnvGuard;

// The harness seed has US residential nodes; the ZZ used below has none.
const api::SessionCreateRequest kUS{"US", "", "residential", false};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Holds a loopback port busy for the test's life.
struct BusyPort {
  // Binding port 0 lets the kernel pick a free port, and getsockname reads it back; listening
  // keeps the port taken so Start cannot bind it.
  BusyPort() : listener(proxy::testsupport::loopbackAddress("127.0.0.1", 0)) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&listener), sizeof listener);
    ::listen(fd, 1);
    socklen_t length = sizeof listener;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&listener), &length);
    // sin_port is held in network byte order.
    port = ntohs(listener.sin_port);
  }
  ~BusyPort() { ::close(fd); }
  sockaddr_in listener;
  int fd = -1;
  int port = 0;
};

class SessionTest : public testsupport::SimHarness {
 protected:
  // The file is named after the pid of the process running the session, which here is the test
  // itself.
  std::filesystem::path infoPath() const { return home.path() / sessionFileNameFor(static_cast<int>(::getpid())); }

  // Returns null after recording the failure, so callers assert on the pointer.
  std::unique_ptr<Session> start(const StartOptions& options = {}, int port = 0) {
    auto started = Start(stop.get_token(), client(), kUS, port, options);
    EXPECT_TRUE(started) << started.error().text();
    return started ? std::move(*started) : nullptr;
  }

  StopSource stop;
};

TEST_F(SessionTest, BusyPortGivesAnotherAndTheAnswersExitIPIsUsedUnverified) {
  BusyPort busy;
  // A busy requested port is no error: Start takes another one.
  auto session = start({.Mode = "proxy"}, busy.port);
  ASSERT_TRUE(session);
  EXPECT_NE(session->Port, busy.port);
  EXPECT_EQ(session->ProxyURL(), "http://127.0.0.1:" + std::to_string(session->Port));
  EXPECT_EQ(session->Proxy().Addr(), "127.0.0.1:" + std::to_string(session->Port));

  api::Json state = sessionState(session->ID);
  EXPECT_EQ(session->GetExitIP(), state["exit_ip"]);
  // No bytes through the route shows the exit IP came from the create answer, with no lookup.
  EXPECT_EQ(state["bytes_up"].get<int>() + state["bytes_down"].get<int>(), 0) << "no lookup through the route";
  api::Json report = lastConnectReport();
  EXPECT_EQ(report["session_id"], session->ID);
  EXPECT_EQ(report["success"], true);
  EXPECT_FALSE(report.contains("error"));

  Result<Info> info = parseInfo(readFile(infoPath()));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Mode, "proxy");
  EXPECT_EQ(info->Port, session->Port);
  EXPECT_EQ(info->ExitIP, session->GetExitIP());
  struct stat st {};
  ASSERT_EQ(::stat(infoPath().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto ended = session->Stop();
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(ended->SessionID, session->ID);
  // Stop both removes the file and ends the service session, and returns the ended session's
  // figures.
  EXPECT_FALSE(std::filesystem::exists(infoPath()));
  EXPECT_EQ(sessionState(session->ID)["status"], "ended");
  EXPECT_FALSE(session->Stop()) << "a second stop is refused";
}

TEST_F(SessionTest, ExitIPIsDetectedThroughTheRouteWhenTheAnswerHasNone) {
  // With no exit IP in the create answer, Start looks it up over the route, which moves bytes
  // down.
  service.setSendExitIP(false);
  auto session = start({.Mode = "run"});
  ASSERT_TRUE(session);
  api::Json state = sessionState(session->ID);
  EXPECT_EQ(session->GetExitIP(), state["exit_ip"]);
  EXPECT_GT(state["bytes_down"].get<int>(), 0);
  EXPECT_EQ(lastConnectReport()["success"], true);
  Result<Info> info = parseInfo(readFile(infoPath()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ExitIP, "") << "the file is written before the lookup and not again";
  EXPECT_TRUE(session->Stop());
}

TEST_F(SessionTest, NoExitIPWithinTheWaitStillGivesASessionAndReportsFailure) {
  service.setSendExitIP(false);
  gateway.setRouteDead(true);
  // A dead route and a 50 ms wait make the lookup fail, yet Start still returns a session with an
  // empty exit IP and reports the failure.
  auto session = start({.ExitIPTimeout = 50ms, .Mode = ""});
  ASSERT_TRUE(session);
  EXPECT_EQ(session->GetExitIP(), "");
  api::Json report = lastConnectReport();
  EXPECT_EQ(report["success"], false);
  EXPECT_EQ(report["error"], "no exit IP after timeout");
  EXPECT_TRUE(session->Stop());
}

TEST_F(SessionTest, EchoAnswersThatAreBlankOrErrorsAreSkipped) {
  httplib::Server echo;
  // A whitespace-only body and a 503 answer are both passed over in favour of the next URL.
  echo.Get("/blank", [](const httplib::Request&, httplib::Response& res) { res.set_content(" \r\n\t", "text/plain"); });
  echo.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("try later", "text/plain");
  });
  // The port is bound before the serving thread starts, so the URLs can be built before any
  // request arrives.
  int port = echo.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { echo.listen_after_bind(); });
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto session = start();
  ASSERT_TRUE(session);
  struct Case {
    std::string urls;
    std::string wanted;
  };
  std::string exitIP = session->GetExitIP();
  // URLs are split on commas and a blank after a comma is ignored; when every URL is skipped the
  // result is empty.
  for (const Case& c : {Case{base + "/blank," + base + "/busy", ""},
                        Case{base + "/blank, " + testsupport::kEchoURL, exitIP},
                        Case{base + "/busy," + testsupport::kEchoURL, exitIP}}) {
    EnvGuard urls("TARNWICK_IP_ECHO_URLS", c.urls);
    EXPECT_EQ(detectExitIP(session->Port), c.wanted) << c.urls;
  }
  EXPECT_TRUE(session->Stop());
  echo.stop();
  serving.join();
}

TEST_F(SessionTest, DetectionUsesOnlyTheGivenProxy) {
  // The environment's proxy settings would send the lookup elsewhere or bypass the proxy;
  // detection must still go through the session's port.
  EnvGuard httpProxy("http_proxy", "http://127.0.0.1:1");
  EnvGuard noProxy("no_proxy", "*");
  service.setSendExitIP(false);
  auto session = start();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->GetExitIP(), sessionState(session->ID)["exit_ip"]);
  EXPECT_TRUE(session->Stop());
}

TEST_F(SessionTest, StopAsksTheServiceAgainAfterItFailedToEndTheSession) {
  auto session = start();
  ASSERT_TRUE(session);
  // One injected 502 on this session's path makes the first Stop fail and leaves the service
  // session active; the second Stop ends it.
  server.faults().add({sim::FaultKind::ServerError, "/v1/sessions/" + session->ID, std::chrono::milliseconds(0), 502, 1});
  EXPECT_FALSE(session->Stop());
  EXPECT_EQ(sessionState(session->ID)["status"], "active");
  EXPECT_TRUE(session->Stop());
  EXPECT_EQ(sessionState(session->ID)["status"], "ended");
  EXPECT_FALSE(session->Stop()) << "once ended, a further stop is refused";
}

TEST_F(SessionTest, StopRemovesTheFileEvenWhenTheServiceRefuses) {
  auto session = start();
  ASSERT_TRUE(session);
  ASSERT_TRUE(std::filesystem::exists(infoPath()));
  // Ending the session from outside makes Stop's own end call return not_found, yet the file is
  // removed and the proxy stopped.
  ASSERT_TRUE(client().EndSession(session->ID));
  auto ended = session->Stop();
  ASSERT_FALSE(ended);
  ASSERT_NE(ended.error().as<api::APIError>(), nullptr);
  EXPECT_EQ(ended.error().as<api::APIError>()->Code, "not_found");
  EXPECT_FALSE(std::filesystem::exists(infoPath()));
  EXPECT_THROW(TestSocket::connectTo(session->Proxy().Addr()), std::runtime_error) << "the proxy is stopped";
}

TEST_F(SessionTest, AFileThatCannotBeWrittenFailsTheStartAndEndsTheServiceSession) {
  // A regular file used as TARNWICK_HOME makes the session file unwritable.
  std::filesystem::path notADirectory = home.path() / "file";
  std::ofstream(notADirectory) << "x";
  EnvGuard badHome("TARNWICK_HOME", notADirectory.string());
  auto started = Start(stop.get_token(), client(), kUS, 0, {});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().text().starts_with("write session file: ")) << started.error().text();
  api::Json sessions = service.snapshot()["sessions"];
  // The service session was created before the write failed and must not be left active.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_NE(sessions[0]["status"], "active");
}

TEST_F(SessionTest, ARefusedCreateComesBackUnchanged) {
  // The service's refusal comes back as an APIError with its code, and no file is written.
  auto started = Start(stop.get_token(), client(), {"ZZ", "", "residential", false}, 0, {});
  ASSERT_FALSE(started);
  ASSERT_NE(started.error().as<api::APIError>(), nullptr);
  EXPECT_EQ(started.error().as<api::APIError>()->Code, "no_nodes_available");
  EXPECT_FALSE(std::filesystem::exists(infoPath()));
}

TEST_F(SessionTest, TheOwnersStopStopsTheProxy) {
  auto session = start();
  ASSERT_TRUE(session);
  // A first connection shows the proxy is listening before the stop is requested.
  TestSocket::connectTo(session->Proxy().Addr());
  // Stopping the owner's source shuts the proxy, but ending the service session is still left to
  // Stop.
  stop.request_stop();
  EXPECT_TRUE(waitFor([&] {
    try {
      TestSocket::connectTo(session->Proxy().Addr());
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }));
  EXPECT_TRUE(session->Stop()) << "the service session is still ended";
}

TEST_F(SessionTest, TheChainTotalsAddEverySessionThatARotationEnded) {
  auto session = start();
  ASSERT_TRUE(session);
  // The figures the service sent for each ended session (whole seconds the simulator
  // would rarely reach), and one answer that carries none.
  const std::vector<std::optional<api::PrevSessionStats>> ended = {
      api::PrevSessionStats{7, 1000, 0.25}, std::nullopt, api::PrevSessionStats{5, 24, 0.5}};
  // Each rotation adopts a successor; the figures sent for the ended session are added to the
  // chain, and a missing set adds nothing.
  for (const auto& figures : ended) {
    Result<api::SessionCreateResponse> answer = client().RotateSession(session->ID);
    ASSERT_TRUE(answer) << answer.error().text();
    answer->PrevSession = figures;
    session->adoptSuccessor(*answer);
  }
  Result<api::SessionEndResponse> last = session->Stop();
  ASSERT_TRUE(last) << last.error().text();
  api::SessionEndResponse expected = *last;
  // 7 + 5 = 12 s, 1000 + 24 = 1024 bytes and 0.25 + 0.5 = 0.75 USD, added on top of the last
  // session's own end figures.
  expected.DurationSec += 12;
  expected.BytesTotal += 1024;
  expected.CostUSD += 0.75;
  EXPECT_EQ(session->chainTotals(*last), expected);
}

TEST(GatewayNeedsTLS, LoopbackNamesArePlainEverythingElseTLS) {
  struct Case {
    const char* endpoint;
    bool tls;
  };
  for (const Case& c : {Case{"localhost:8080", false}, Case{"127.0.0.1:9000", false}, Case{"localhost", false},
                        Case{"::1:9000", false}, Case{"[::1]:9000", true}, Case{"10.0.0.5:8080", true},
                        Case{"gw.example.com:443", true}, Case{"127.0.0.2:9000", true}, Case{"", true}}) {
    EXPECT_EQ(gatewayNeedsTLS(c.endpoint), c.tls) << c.endpoint;
  }
}

}  // namespace
}  // namespace tarnwick::session
