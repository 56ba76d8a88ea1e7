// /connect, /disconnect and /rotate over HTTP against the simulated service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "control/control_fixture.h"
#include "display/summary.h"

namespace tarnwick::control {
namespace {

using namespace std::chrono_literals;

class ControlConnectTest : public testsupport::ControlHarness {
 protected:
  // Reads the exit IP from the simulated service's own record of the session, so the controller's
  // reply can be checked against it.
  [[nodiscard]] std::string exitIPOf(const std::string& id) const { return sessionState(id)["exit_ip"]; }
};

// The whole body is compared, which fixes the order of the lines. Four HTTP(S) proxy variables
// share one URL, ALL_PROXY uses socks5h on the same port, NO_PROXY covers loopback, and then come
// the quoted session values. uk resolves to GB, and an unset city is exported as an empty quoted
// string.
TEST_F(ControlConnectTest, ConnectAnswersTheExportLinesInOrder) {
  testsupport::Reply reply = get("/connect", {{"country", "uk"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto values = exportsOf(reply.body);
  const std::string id = values["TARNWICK_SESSION_ID"];
  const std::string proxyPort = values["TARNWICK_PORT"];
  const std::string url = "http://127.0.0.1:" + proxyPort;
  EXPECT_EQ(reply.body,
            fmt::format("export HTTP_PROXY={0}\nexport HTTPS_PROXY={0}\nexport http_proxy={0}\n"
                        "export https_proxy={0}\nexport ALL_PROXY=socks5h://127.0.0.1:{3}\n"
                        "export all_proxy=socks5h://127.0.0.1:{3}\nexport NO_PROXY=localhost,127.0.0.1\n"
                        "export no_proxy=localhost,127.0.0.1\nexport TARNWICK_SESSION_ID='{1}'\n"
                        "export TARNWICK_COUNTRY='GB'\nexport TARNWICK_COUNTRY_NAME='United Kingdom'\n"
                        "export TARNWICK_CITY=''\nexport TARNWICK_EXIT_IP='{2}'\n"
                        "export TARNWICK_PORT={3}\n",
                        url, id, exitIPOf(id), proxyPort));
  EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(sessionState(id)["country"], "GB");
  EXPECT_NE(echoThrough(std::stoi(proxyPort)).find(exitIPOf(id)), std::string::npos);
}

// Each refusal returns 400 and the service ends with no sessions, so the check happens before any
// creation request. A leading space is kept and the code is upper-cased, shell characters
// included, before it is quoted back.
TEST_F(ControlConnectTest, BadCountriesAreRefusedWithoutAskingTheService) {
  struct Case {
    httplib::Params params;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{}, "ERROR Country required. Use /connect <country>.\n"},
      {{{"country", ""}}, "ERROR Country required. Use /connect <country>.\n"},
      {{{"country", "zz"}}, "ERROR Unknown country code: ZZ. Run /countries to see available.\n"},
      {{{"country", " US"}}, "ERROR Unknown country code:  US. Run /countries to see available.\n"},
      {{{"country", "us;$(id)"}}, "ERROR Unknown country code: US;$(ID). Run /countries to see available.\n"},
  };
  for (const Case& c : cases) {
    testsupport::Reply reply = get("/connect", c.params);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_TRUE(service.snapshot()["sessions"].empty());
}

// The failed /v1/locations answer makes the restarted controller start without a catalogue. The
// unknown code is then passed on to the service, and its refusal comes back as an ERROR line with
// status 200.
TEST_F(ControlConnectTest, WithoutACatalogueTheServiceJudgesTheCode) {
  controller->Stop();
  server.faults().add({sim::FaultKind::ServerError, "/v1/locations", 0ms, 502, 1});
  startController();
  testsupport::Reply reply = get("/connect", {{"country", "zz"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ERROR No residential IPs available in ZZ.\n");
}

// The names mix single and double quotes, $(...), backticks, $HOME, $1 and a newline, and the
// controller is restarted to load the new catalogue. Every value must come back byte for byte, the
// spaces around the city parameter are trimmed, and the marker file would exist if any embedded
// touch had run.
TEST_F(ControlConnectTest, HostileNamesComeBackExactlyThroughEvalAndRunNothing) {
  tarnwick::testsupport::TempDir dir;
  const std::string marker = (dir.path() / "ran").string();
  const std::string name = "Land of 'quotes'; $(touch " + marker + ") $HOME";
  const std::string city = "O'Brien; `touch " + marker + "` \"q\" $1\nsecond line";
  service.setLocations(
      {std::vector<api::Location>{{"XQ", name, 2, 0, std::vector<api::City>{{city, 2, 0}}}}});
  controller->Stop();
  startController();

  testsupport::Reply reply = get("/connect", {{"country", "xq"}, {"city", "  " + city + " "}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto values = exportsOf(reply.body);
  EXPECT_EQ(values["TARNWICK_COUNTRY_NAME"], name);
  EXPECT_EQ(values["TARNWICK_CITY"], city);
  EXPECT_EQ(values["TARNWICK_COUNTRY"], "XQ");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// 0.4567 is shown as 0.45, not 0.46, and with $10 the marker line is absent altogether.
TEST_F(ControlConnectTest, LowBalanceMarkerRoundsDownToWholeCents) {
  service.updateAccount({"a@x.test", 0.4567, {}, {}});
  testsupport::Reply low = get("/connect", {{"country", "US"}});
  EXPECT_TRUE(low.body.ends_with("\nLOW_BALANCE=0.45\n")) << low.body;
  service.updateAccount({"a@x.test", 10.0, {}, {}});
  testsupport::Reply plenty = get("/connect", {{"country", "US"}});
  EXPECT_EQ(plenty.body.find("LOW_BALANCE"), std::string::npos) << plenty.body;
}

TEST_F(ControlConnectTest, ANewConnectReplacesTheOldSessionOnlyOnceItWorks) {
  auto first = connect("US");
  const std::string firstID = first["TARNWICK_SESSION_ID"];

  // Refused by the service, then a gateway that never answers: the old session stays.
  testsupport::Reply refused = get("/connect", {{"country", "GB"}, {"city", "Nowhere"}});
  EXPECT_EQ(refused.body, "ERROR No residential IPs available in Nowhere, GB.\n");
  // Loopback port 1 does not answer and no exit IP is sent, so this attempt fails; restoring both
  // settings afterwards lets the later connect succeed.
  service.setSendExitIP(false);
  service.setGateway("127.0.0.1:1");
  testsupport::Reply noExitIP = get("/connect", {{"country", "GB"}});
  EXPECT_EQ(noExitIP.body, "ERROR Connection failed. Try again or contact support.\n");
  service.setGateway(gatewayAddress);
  service.setSendExitIP(true);
  EXPECT_EQ(liveSessions(), 1) << "the session without an exit IP was ended";
  EXPECT_EQ(sessionState(firstID)["status"], "active");
  EXPECT_NE(echoThrough(std::stoi(first["TARNWICK_PORT"])).find(first["TARNWICK_EXIT_IP"]),
            std::string::npos);

  // Only a working replacement ends the first session, after which healthcheck reports the new
  // exit IP.
  auto second = connect("gb");
  EXPECT_EQ(sessionState(firstID)["status"], "ended");
  EXPECT_EQ(liveSessions(), 1);
  EXPECT_EQ(get("/healthcheck").body, "ok " + second["TARNWICK_EXIT_IP"]);
}

TEST_F(ControlConnectTest, AFailingServiceLeavesTheCurrentSessionInPlace) {
  auto values = connect("US");
  const std::string id = values["TARNWICK_SESSION_ID"];
  server.faults().add({sim::FaultKind::ServerError, "/v1/sessions/create", 0ms, 502, 1});
  // A failed create leaves the US session current.
  EXPECT_EQ(get("/connect", {{"country", "GB"}}).body, "ERROR Something went wrong. Try again.\n");
  server.faults().add({sim::FaultKind::ServerError, "/v1/sessions/" + id, 0ms, 502, 1});
  // Ending the session at the service fails, so /disconnect answers 500 and the controller still
  // holds that session.
  testsupport::Reply failed = get("/disconnect");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "ERROR Failed to disconnect. Try again.\n");
  EXPECT_EQ(get("/healthcheck").body, "ok " + values["TARNWICK_EXIT_IP"]) << "still the current session";
  EXPECT_EQ(sessionState(id)["status"], "active");
  // Its proxy has stopped; the next /disconnect (or a /connect replacing it) asks the service again.
  testsupport::Reply retried = get("/disconnect");
  EXPECT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(sessionState(id)["status"], "ended");
}

TEST_F(ControlConnectTest, WithoutASessionDisconnectAndRotateSayNotConnected) {
  for (const char* path : {"/disconnect", "/rotate"}) {
    testsupport::Reply reply = get(path);
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.body, "Not connected.\n") << path;
  }
}

// The three sessions get 1000, 2000 and 4000 counted bytes plus the echo traffic, and the
// disconnect summary's data line must show the sum over all of them. Each rotation keeps the local
// port, while the echo shows the new exit IP.
TEST_F(ControlConnectTest, RotateKeepsThePortAndDisconnectSumsManualRotations) {
  auto values = connect("US");
  const int proxyPort = std::stoi(values["TARNWICK_PORT"]);
  std::string id = values["TARNWICK_SESSION_ID"];
  std::vector<std::string> ids = {id};
  for (std::int64_t bytes : {1000, 2000}) {
    ASSERT_TRUE(service.addUsage(id, bytes, 0));
    testsupport::Reply rotated = get("/rotate");
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    auto now = exportsOf(rotated.body);
    id = now["TARNWICK_SESSION_ID"];
    ids.push_back(id);
    EXPECT_EQ(rotated.body,
              fmt::format("export TARNWICK_SESSION_ID='{}'\nexport TARNWICK_EXIT_IP='{}'\n"
                          "export TARNWICK_COUNTRY='US'\nexport TARNWICK_COUNTRY_NAME='United States'\n",
                          id, exitIPOf(id)));
    EXPECT_NE(echoThrough(proxyPort).find(exitIPOf(id)), std::string::npos) << "same port, new route";
  }
  ASSERT_TRUE(service.addUsage(id, 4000, 0));
  std::int64_t total = 0;  // the counted bytes and the echo tunnels' bytes of all three sessions
  for (const std::string& each : ids) {
    total += sessionState(each)["bytes_up"].get<std::int64_t>() +
             sessionState(each)["bytes_down"].get<std::int64_t>();
  }

  testsupport::Reply summary = get("/disconnect");
  ASSERT_EQ(summary.status, 200);
  for (const std::string& each : ids) EXPECT_EQ(sessionState(each)["status"], "ended");
  std::string expected;
  display::WriteSessionSummary(expected, "Disconnected.", 0, total, 0, 0);
  // Duration, cost and balance depend on the clock and the rates; the title and the data line do not.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      auto end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  const auto want = lines(expected);
  const auto got = lines(summary.body);
  ASSERT_EQ(got.size(), want.size()) << summary.body;
  // In WriteSessionSummary's layout, index 1 holds the title and index 5 the data line.
  EXPECT_EQ(got[1], want[1]);
  EXPECT_EQ(got[5], want[5]) << "data used over all three sessions";

  // Totals from the rotated sessions must not carry over, so a fresh connect followed by a
  // disconnect shows the zero-byte data line.
  connect("US");
  testsupport::Reply fresh = get("/disconnect");
  std::string fromZero;
  display::WriteSessionSummary(fromZero, "Disconnected.", 0, 0, 0, 0);
  EXPECT_EQ(lines(fresh.body)[5], lines(fromZero)[5]) << "a new /connect starts the sums again";
}

TEST_F(ControlConnectTest, RotationRefusalsLeaveTheSessionAsItWas) {
  // Plain texts: GCC 12 at -O3 reports a false -Wmaybe-uninitialized for
  // strings nested in a table's aggregates.
  struct Case {
    const char* refuse;
    const char* body;
  };
  // no_alternatives keeps the session and adds a marker line. not_found tells the shell to drop
  // its variables with DISCONNECTED=1, yet the service record stays active and healthcheck still
  // reports the old exit IP.
  const Case cases[] = {
      {"no_alternatives", "NO_OTHER_IPS=No other IPs available in US.\n"},
      {"not_found", "DISCONNECTED=1\nERROR Session expired. Run /connect to reconnect.\n"},
  };
  for (const Case& c : cases) {
    auto values = connect("US");
    const std::string id = values["TARNWICK_SESSION_ID"];
    ASSERT_TRUE(service.setRotation(id, sim::RotationSwitch{c.refuse, false}));
    testsupport::Reply reply = get("/rotate");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(get("/healthcheck").body, "ok " + values["TARNWICK_EXIT_IP"]);
    EXPECT_EQ(sessionState(id)["status"], "active");
  }
  const std::string id = connect("US")["TARNWICK_SESSION_ID"];
  // A 502 on the rotate call itself gives status 500 and a fixed message.
  server.faults().add({sim::FaultKind::ServerError, "/v1/sessions/" + id + "/rotate", 0ms, 502, 1});
  testsupport::Reply failed = get("/rotate");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "ERROR Failed to rotate. Try again.\n");
}

// The rotation succeeds at the service but carries no exit IP. The shell is told to forget the
// session, while the controller keeps it current with an empty IP, as the bare "ok " from
// healthcheck shows.
TEST_F(ControlConnectTest, ARotationWithoutAnExitIPTellsTheShellToForgetTheSession) {
  auto values = connect("US");
  ASSERT_TRUE(service.setRotation(values["TARNWICK_SESSION_ID"], {"", true}));
  testsupport::Reply reply = get("/rotate");
  EXPECT_EQ(reply.body, "DISCONNECTED=1\nERROR Rotation failed. Run /connect to reconnect.\n");
  EXPECT_EQ(get("/healthcheck").body, "ok ") << "still current and healthy, with no exit IP";
  EXPECT_EQ(liveSessions(), 1);
}

}  // namespace
}  // namespace tarnwick::control
