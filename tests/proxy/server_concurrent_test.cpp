// The server's controls used from other threads while tunnels run:
// swapping the gateway and cutting tracked relays. These suites also run
// under ThreadSanitizer.

#include <gtest/gtest.h>

#include "proxy/credentials.h"
#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// A gateway that accepts only its own token, reports its name as the exit
// IP and echoes the tunnel.
FakeGateway::Handler namedGateway(const std::string& name, const std::string& token,
                                  std::atomic<int>& wrongAuth) {
  // The expected header line is built from this gateway's own token, so a head carrying the other
  // gateway's token counts as wrong.
  const std::string auth = "Proxy-Authorization: Basic " + gatewayCredentials(token) + "\r\n";
  return [name, auth, &wrongAuth](FakeGateway& gw, GatewayPeer& peer) {
    const std::string head = peer.readHead();
    gw.recordHead(head);
    if (head.find(auth) == std::string::npos) ++wrongAuth;
    // The name goes back as X-Exit-IP, which the server reports through Events, so exitIPs() shows
    // which gateway served each tunnel.
    peer.send("HTTP/1.1 200 OK\r\nX-Exit-IP: " + name + "\r\n\r\n");
    peer.echoUntilEnd();
  };
}

// Opens a tunnel and checks that it carries `payload` there and back.
bool tunnelEchoes(const std::string& addr, const std::string& payload) {
  // The function returns false instead of asserting, so the client threads below can count
  // failures.
  auto client = TestSocket::connectTo(addr);
  client.send(connectHead("example.com:443"));
  if (client.readExactly(kReply200.size()) != kReply200) return false;
  client.send(payload);
  return client.readExactly(payload.size()) == payload;
}

// The parameter is the server's IoThreads count.
class ServerConcurrent : public ::testing::TestWithParam<int> {};

TEST_P(ServerConcurrent, SwapUpstreamWhileTunnelsRun) {
  std::atomic<int> wrongAuth{0};
  FakeGateway a(namedGateway("A", "token-a", wrongAuth));
  FakeGateway b(namedGateway("B", "token-b", wrongAuth));
  Events events;
  auto server =
      startServer({.GatewayAddr = a.addr(), .GatewayToken = "token-a", .IoThreads = GetParam()}, &events);
  const std::string addr = server->Addr();

  // This tunnel is opened before any swap and must stay on gateway A after it.
  auto old = TestSocket::connectTo(addr);
  old.send(connectHead("example.com:443"));
  ASSERT_EQ(old.readExactly(kReply200.size()), kReply200);

  // Marking the route dead first shows that SwapUpstream puts it back to Healthy.
  server->SetRouteDead(false);
  server->SwapUpstream(b.addr(), false, "token-b");
  EXPECT_EQ(server->RouteState(), RouteHealthy);
  old.send("still through A");
  EXPECT_EQ(old.readExactly(15), "still through A");
  EXPECT_TRUE(tunnelEchoes(addr, "through B"));
  // Each gateway took exactly one connection, so the swap redirected only the tunnel opened after
  // it.
  EXPECT_EQ(a.accepted(), 1);
  EXPECT_EQ(b.accepted(), 1);
  EXPECT_EQ(events.exitIPs(), (std::vector<std::string>{"A", "B"}));

  // Clients open tunnels while another thread keeps swapping: every tunnel
  // works and no gateway ever sees the other's credentials.
  constexpr int kClients = 4;
  constexpr int kTunnels = 20;
  std::atomic<bool> clientsDone{false};
  std::atomic<int> failures{0};
  // The swapper alternates between A and B on every pass until the clients finish, so tunnels
  // start at any point between swaps.
  std::thread swapper([&] {
    for (int i = 0; !clientsDone; ++i) {
      if (i % 2 == 0)
        server->SwapUpstream(a.addr(), false, "token-a");
      else
        server->SwapUpstream(b.addr(), false, "token-b");
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kTunnels; ++i) {
        if (!tunnelEchoes(addr, "tunnel " + std::to_string(c) + "/" + std::to_string(i))) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  clientsDone = true;
  swapper.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrongAuth, 0);
  // Two tunnels from the first part plus 4 * 20 = 80 from the clients makes 82 dials in all,
  // exactly one for each tunnel.
  EXPECT_EQ(a.accepted() + b.accepted(), 2 + kClients * kTunnels);
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 1; }));  // the old tunnel
}

// The suite runs once with one IO thread and once with two.
INSTANTIATE_TEST_SUITE_P(IoThreads, ServerConcurrent, ::testing::Values(1, 2));

// A gateway that opens CONNECT tunnels and answers plain requests on a
// connection it keeps open, echoing whatever follows.
void tunnelOrForward(FakeGateway&, GatewayPeer& peer) {
  const std::string head = peer.readHead();
  peer.send(head.starts_with("CONNECT") ? "HTTP/1.1 200 OK\r\n\r\n"
                                        : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  peer.echoUntilEnd();
}

// With TrackRelays set, SetRouteDead(true) closes every open client connection, the plain-request
// one included. Only the three tunnels add to relaysDone.
TEST(TrackedRelaysConcurrent, RouteDeadCutsTrackedRelays) {
  FakeGateway gateway(tunnelOrForward);
  Events events;
  auto server =
      startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token", .TrackRelays = true}, &events);
  const std::string addr = server->Addr();

  std::vector<TestSocket> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(TestSocket::connectTo(addr));
    open.back().send(connectHead("example.com:443"));
    ASSERT_EQ(open.back().readExactly(kReply200.size()), kReply200);
  }
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  open.push_back(TestSocket::connectTo(addr));
  open.back().send("GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n");
  ASSERT_EQ(open.back().readExactly(answer.size()), answer);

  server->SetRouteDead(true);
  EXPECT_EQ(server->RouteState(), RouteDead);
  for (auto& client : open) EXPECT_TRUE(client.closedByPeer());
  EXPECT_TRUE(waitFor([&] { return events.relaysDone() == 3 && server->ActiveConns() == 0; }));

  // A new client after the cut meets the route gate and gets 503.
  auto refused = TestSocket::connectTo(addr);
  refused.send(connectHead("example.com:443"));
  EXPECT_EQ(refused.readAll(), kReply503);
}

// Without tracking, marking the route dead changes only the state, and the open tunnel keeps
// carrying data.
TEST(TrackedRelaysConcurrent, UntrackedRelaysSurviveRouteDead) {
  FakeGateway gateway(tunnelOrForward);
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token", .TrackRelays = false});
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  ASSERT_EQ(client.readExactly(kReply200.size()), kReply200);

  server->SetRouteDead(true);
  EXPECT_EQ(server->RouteState(), RouteDead);
  client.send("alive");
  EXPECT_EQ(client.readExactly(5), "alive");
}

}  // namespace
}  // namespace tarnwick::proxy
