// Connections that name routes, many at once, through one proxy: each name opens
// one session, whatever number of first connections wait for it.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/stop_token.h"
#include "proxy/test_support.h"
#include "session/route_table.h"
#include "session/session.h"
#include "session/session_fixture.h"

namespace tarnwick::session {
namespace {

using proxy::testsupport::TestSocket;

// The exit IP seen through a tunnel of the proxy on `port` with Basic `credentials`.
std::string echoAs(int port, const std::string& credentials) {
  // Each call opens its own connection, so every thread drives a separate tunnel.
  TestSocket socket = TestSocket::connectTo("127.0.0.1:" + std::to_string(port));
  // The Basic credentials name the route, so the echoed IP shows which session carried the
  // request.
  socket.send("CONNECT echo.tarnwick.test:80 HTTP/1.1\r\nHost: echo.tarnwick.test:80\r\nProxy-Authorization: Basic " +
              credentials + "\r\n\r\n");
  socket.send("GET /ip HTTP/1.1\r\nHost: echo.tarnwick.test\r\nConnection: close\r\n\r\n");
  std::string answer = socket.readAll();
  // The body starts after the last blank line, past both the CONNECT reply and the echo response
  // headers; with no blank line the whole answer is returned.
  auto body = answer.rfind("\r\n\r\n");
  return body == std::string::npos ? answer : answer.substr(body + 4);
}

class RouteTableConcurrentTest : public testsupport::SimHarness {};

TEST_F(RouteTableConcurrentTest, FirstConnectionsOfANameShareOneSession) {
  const api::SessionCreateRequest place{"US", "", "residential", false};
  // Routes opened by name use the same client and default place as the main session.
  auto routes = std::make_shared<RouteTable>(RouteTableOptions{.client = client(), .place = place});
  StopSource stop;
  StartOptions start;
  start.Routes = routes;
  auto started = Start(stop.get_token(), client(), place, 0, start);
  ASSERT_TRUE(started) << started.error().text();
  Session& session = **started;

  // Basic credentials of "type-datacenter:" and "session-a1:".
  const std::vector<std::string> names = {"dHlwZS1kYXRhY2VudGVyOg==", "c2Vzc2lvbi1hMTo="};
  // Six threads per name start together, so several first connections of one name race to open its
  // session.
  constexpr int kPerName = 6;
  std::mutex mu;
  std::vector<std::set<std::string>> seen(names.size());
  std::vector<std::thread> clients;
  for (std::size_t n = 0; n < names.size(); ++n) {
    for (int i = 0; i < kPerName; ++i) {
      // n is copied because the loop changes it before the thread runs; seen is shared and guarded
      // by mu.
      clients.emplace_back([&, n] {
        std::string ip = echoAs(session.Port, names[n]);
        std::lock_guard lock(mu);
        seen[n].insert(ip);
      });
    }
  }
  for (auto& c : clients) c.join();

  for (const auto& ips : seen) {
    // Exactly one IP per name, unlike the main session's, means all six connections of that name
    // shared one routed session.
    ASSERT_EQ(ips.size(), 1U);
    EXPECT_NE(*ips.begin(), session.GetExitIP());
    EXPECT_NE(ips.begin()->find('.'), std::string::npos) << *ips.begin();
  }
  // One service session for the main proxy plus one per name, not one per connection.
  EXPECT_EQ(service.snapshot()["sessions"].size(), 1 + names.size());
  const std::vector<RouteFigures> figures = routes->Figures();
  ASSERT_EQ(figures.size(), names.size());
  // session-a1 comes first in the figures although its name was given second.
  EXPECT_EQ(figures[0].name, "session-a1");
  EXPECT_EQ(figures[1].name, "type-datacenter");
  EXPECT_EQ(figures[1].type, "datacenter");

  // Stopping the table ends every routed session at the service; the main session stays active
  // until its own Stop.
  routes->Stop();
  const api::Json state = service.snapshot();
  for (const auto& s : state["sessions"]) {
    if (s["id"] != session.ID) {
      EXPECT_EQ(s["status"], "ended");
    }
  }
  EXPECT_TRUE(session.Stop());
}

}  // namespace
}  // namespace tarnwick::session
