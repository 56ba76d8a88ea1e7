// Hooks are read at every proxy event, from the proxy's threads, while the
// owner may replace them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/stop_token.h"
#include "proxy/test_support.h"
#include "session/session.h"
#include "session/session_fixture.h"

namespace tarnwick::session {
namespace {

using proxy::testsupport::TestSocket;
using proxy::testsupport::waitFor;

/// One tunnel through the session's proxy to the gateway's echo host; gives the body.
std::string echoThroughTunnel(const Session& session) {
  TestSocket socket = TestSocket::connectTo("127.0.0.1:" + std::to_string(session.Port));
  socket.send("CONNECT echo.tarnwick.test:80 HTTP/1.1\r\nHost: echo.tarnwick.test:80\r\n\r\n");
  socket.send("GET /ip HTTP/1.1\r\nHost: echo.tarnwick.test\r\nConnection: close\r\n\r\n");
  std::string answer = socket.readAll();
  auto body = answer.rfind("\r\n\r\n");
  return body == std::string::npos ? answer : answer.substr(body + 4);
}

class SessionConcurrentTest : public testsupport::SimHarness {};

TEST_F(SessionConcurrentTest, HooksSetAfterStartReceiveLaterEvents) {
  StopSource stop;
  auto started = Start(stop.get_token(), client(), {"US", "", "residential", false}, 0, {});
  ASSERT_TRUE(started) << started.error().text();
  Session& session = **started;
  std::string exitIP = session.GetExitIP();
  ASSERT_FALSE(exitIP.empty());

  // Without an exit-IP hook the proxy's report updates the session itself.
  session.SetExitIP("0.0.0.0");
  EXPECT_EQ(echoThroughTunnel(session), exitIP + "\n");
  EXPECT_EQ(session.GetExitIP(), exitIP);
  // The proxy ends its side of the tunnel (and reports the relay done) after the client
  // has read everything: the hooks below must not see this tunnel's end.
  ASSERT_TRUE(waitFor([&] { return session.Proxy().ActiveConns() == 0; }));

  std::mutex mu;
  std::vector<std::string> seenIPs;
  std::vector<std::string> deadReasons;
  std::atomic<int> relaysDone{0};
  session.SetOnExitIPUpdate([&](const std::string& ip) {
    std::lock_guard lock(mu);
    seenIPs.push_back(ip);
  });
  session.SetOnRelayDone([&] { relaysDone.fetch_add(1); });
  session.SetOnUpstreamDead([&](const std::string& reason) {
    std::lock_guard lock(mu);
    deadReasons.push_back(reason);
  });

  session.SetExitIP("0.0.0.0");
  EXPECT_EQ(echoThroughTunnel(session), exitIP + "\n");
  ASSERT_TRUE(waitFor([&] { return session.Proxy().ActiveConns() == 0; }));
  EXPECT_EQ(relaysDone.load(), 1);
  EXPECT_EQ(session.GetExitIP(), "0.0.0.0") << "the hook, not the session, takes the report";
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seenIPs, std::vector<std::string>{exitIP});
  }

  ASSERT_TRUE(service.setRouteDead(session.ID, true));
  echoThroughTunnel(session);
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard lock(mu);
    return deadReasons == std::vector<std::string>{"connection_failed"};
  }));
  EXPECT_TRUE(session.Stop());
}

TEST_F(SessionConcurrentTest, HooksReplacedWhileTunnelsRun) {
  StopSource stop;
  auto started = Start(stop.get_token(), client(), {"US", "", "residential", false}, 0, {});
  ASSERT_TRUE(started) << started.error().text();
  Session& session = **started;

  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; !done.load(); ++i) {
      if (i % 2 == 0) {
        session.SetOnRelayDone([&] { first.fetch_add(1); });
        session.SetOnExitIPUpdate([&](const std::string&) { first.fetch_add(1); });
      } else {
        session.SetOnRelayDone([&] { second.fetch_add(1); });
        session.SetOnExitIPUpdate(nullptr);
      }
      std::this_thread::yield();
    }
  });
  constexpr int kClients = 4;
  constexpr int kTunnels = 10;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int t = 0; t < kTunnels; ++t) {
        if (!echoThroughTunnel(session).empty()) answered.fetch_add(1);
        std::string ip = session.GetExitIP();  // read while the proxy may write it
        (void)ip;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_TRUE(waitFor([&] { return session.Proxy().ActiveConns() == 0; }));
  done = true;
  swapper.join();
  EXPECT_EQ(answered.load(), kClients * kTunnels);
  EXPECT_GE(first.load() + second.load(), kClients * kTunnels) << "every tunnel's end reached a hook";
  EXPECT_TRUE(session.Stop());
}

}  // namespace
}  // namespace tarnwick::session
