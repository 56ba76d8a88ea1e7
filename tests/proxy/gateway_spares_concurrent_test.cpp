// Warm spares while other threads rotate the gateway and kill and revive
// the route: every tunnel works or is refused by the route, and a spare of
// one gateway never carries the credentials of another. Also runs under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include "proxy/credentials.h"
#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// Accepts only its own token and echoes; a connection closed unused is no request.
FakeGateway::Handler gatewayFor(const std::string& token, std::atomic<int>& wrongAuth) {
  const std::string auth = "Proxy-Authorization: Basic " + gatewayCredentials(token) + "\r\n";
  return [auth, &wrongAuth](FakeGateway& gw, GatewayPeer& peer) {
    const std::string head = peer.readHead();
    if (head.empty()) return;
    gw.recordHead(head);
    if (head.find(auth) == std::string::npos) ++wrongAuth;
    peer.send("HTTP/1.1 200 OK\r\n\r\n");
    peer.echoUntilEnd();
  };
}

// "ok" for a working tunnel, "refused" for the 503 of a dead route, else what came.
std::string tunnelOutcome(const std::string& addr, const std::string& payload) {
  auto client = TestSocket::connectTo(addr);
  client.send(connectHead("example.com:443"));
  const std::string reply = client.readExactly(kReply200.size());
  if (reply.starts_with(kReply503)) return "refused";
  if (reply != kReply200) return reply;
  client.send(payload);
  return client.readExactly(payload.size()) == payload ? "ok" : "broken tunnel";
}

TEST(GatewaySparesConcurrent, RotationAndDeadRoutesWhileTunnelsOpen) {
  std::atomic<int> wrongAuth{0};
  FakeGateway a(gatewayFor("token-a", wrongAuth));
  FakeGateway b(gatewayFor("token-b", wrongAuth));
  auto server = startServer(
      {.GatewayAddr = a.addr(), .GatewayToken = "token-a", .IoThreads = 2, .SpareConnections = 4});
  const std::string addr = server->Addr();

  constexpr int kClients = 4;
  constexpr int kTunnels = 25;
  std::atomic<bool> clientsDone{false};
  std::atomic<int> failures{0};
  std::thread steering([&] {
    for (int i = 0; !clientsDone; ++i) {
      switch (i % 4) {
        case 0:
          server->SwapUpstream(b.addr(), false, "token-b");
          break;
        case 1:
          server->SetRouteDead(false);
          break;
        case 2:
          server->SwapUpstream(a.addr(), false, "token-a");
          break;
        default:
          server->SetRouteHealthy();
          break;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kTunnels; ++i) {
        const auto outcome = tunnelOutcome(addr, "tunnel " + std::to_string(c) + "/" + std::to_string(i));
        if (outcome != "ok" && outcome != "refused") ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  clientsDone = true;
  steering.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrongAuth, 0);
  server->Stop();
  // Every connection either gateway accepted, spares included, is closed.
  EXPECT_TRUE(waitFor([&] { return a.finished() == a.accepted() && b.finished() == b.accepted(); }));
}

}  // namespace
}  // namespace tarnwick::proxy
