// The two gates every new client connection meets (route state, byte
// budget), the malformed-head refusal, and the exact bytes of each reply.

#include <gtest/gtest.h>

#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// This is a complete plain-HTTP request with an absolute target and a blank line.
const std::string kGetRequest = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n";

// The helper sends the request on a new connection and returns everything read until the proxy
// closes, so it suits only requests that the proxy answers and then closes.
std::string replyTo(Server& server, std::string_view request) {
  auto client = TestSocket::connectTo(server.Addr());
  client.send(request);
  return client.readAll();
}

// The 503, 502 and 407 replies are checked by length only. The 402 reply carries a body after its
// blank line, and relayedStatusReply wraps a status in a reply with no headers.
TEST(ProxyReplies, HaveTheirExactBytes) {
  EXPECT_EQ(kReply400, std::string_view("HTTP/1.1 400 Bad Request\r\n\r\n"));
  EXPECT_EQ(kReply400.size(), 28u);
  EXPECT_EQ(kReply503.size(), 36u);
  EXPECT_EQ(kReply402, std::string_view("HTTP/1.1 402 Payment Required\r\n\r\nbalance_depleted"));
  EXPECT_EQ(kReply402.size(), 49u);
  EXPECT_EQ(kReply502.size(), 28u);
  EXPECT_EQ(kReply407.size(), 46u);
  EXPECT_EQ(kReply200, std::string_view("HTTP/1.1 200 Connection Established\r\n\r\n"));
  EXPECT_EQ(kReply200.size(), 39u);
  EXPECT_EQ(relayedStatusReply("403 Forbidden"), "HTTP/1.1 403 Forbidden\r\n\r\n");
}

// The route state is weighed before any gateway is dialled. Dead and Rotating give 503 and
// Depleted gives 402, for CONNECT and plain requests alike. Setting a state by hand reports no
// dead reason.
TEST(ServerGates, RouteStateAnswersNewConnectionsWithoutDialling) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  Events events;
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"}, &events);
  struct Case {
    std::int32_t state;
    std::string_view reply;
  };
  const Case cases[] = {{RouteDead, kReply503}, {RouteRotating, kReply503}, {RouteDepleted, kReply402}};
  for (const auto& c : cases) {
    server->SetRouteState(c.state);
    EXPECT_EQ(server->RouteState(), c.state);
    EXPECT_EQ(replyTo(*server, connectHead("example.com:443")), c.reply) << c.state;
    EXPECT_EQ(replyTo(*server, kGetRequest), c.reply) << c.state;
  }
  EXPECT_EQ(gateway.accepted(), 0);
  EXPECT_TRUE(events.deadReasons().empty());

  server->SetRouteHealthy();
  EXPECT_EQ(server->RouteState(), RouteHealthy);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
}

// Each setter stores its state whatever the previous one was, including a move from Depleted back
// to Dead.
TEST(ServerGates, SettersStoreEveryState) {
  auto server = NewServer({.GatewayAddr = "127.0.0.1:1"});
  server->SetRouteDead(false);
  EXPECT_EQ(server->RouteState(), RouteDead);
  server->SetRouteRotating();
  EXPECT_EQ(server->RouteState(), RouteRotating);
  server->SetRouteDepleted();
  EXPECT_EQ(server->RouteState(), RouteDepleted);
  server->SetRouteDead(true);  // nothing tracked: only the state changes
  EXPECT_EQ(server->RouteState(), RouteDead);
  server->SetRouteHealthy();
  EXPECT_EQ(server->RouteState(), RouteHealthy);
}

TEST(ServerGates, MalformedOrOversizedHeadsGet400) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  // The prefix is 22 + 7 = 29 bytes, so 8161 pad bytes plus a CRLF make exactly 8192 with no blank
  // line, and the limit is reached first.
  const std::string padPrefix = "CONNECT a:1 HTTP/1.1\r\nX-Pad: ";
  const std::string oversizedConnect = padPrefix + std::string(8192 - padPrefix.size() - 2, 'p') + "\r\n";
  ASSERT_EQ(oversizedConnect.size(), 8192u);
  // "GET /" has only one space, "GARBAGE" has none, and a bare CRLF is an empty request line, so
  // each is malformed.
  const std::string requests[] = {
      "GET /\r\n\r\n",  "GARBAGE\r\n", "\r\n", std::string(8192, 'A'),  // no line end within the limit
      oversizedConnect,                                                 // no blank line within the limit
  };
  for (const auto& request : requests) {
    EXPECT_EQ(replyTo(*server, request), kReply400) << request.substr(0, 40);
  }
  EXPECT_EQ(gateway.accepted(), 0);
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
}

// A Basic credential whose user name parses as a route gets 400, with a body naming the commands
// that serve route names. No gateway is dialled.
TEST(ServerGates, ARouteNameWhereNoRoutesAreServedSaysWhereTheyAre) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  // "country-de:", as curl sends it for -x http://country-de@HOST:PORT.
  const std::string named = "Proxy-Authorization: Basic Y291bnRyeS1kZTo=\r\n\r\n";
  for (const std::string& head : {"GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n" + named,
                                  "CONNECT example.com:443 HTTP/1.1\r\n" + named}) {
    const std::string reply = replyTo(*server, head);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nRoute names work with `tarnwick proxy` and `tarnwick run`, not in the "
                                "interactive shell.\n"))
        << reply;
  }
  EXPECT_EQ(gateway.accepted(), 0);
}

TEST(ServerGates, HeadThatJustFitsIsServed) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  const std::string prefix = "CONNECT a:1 HTTP/1.1\r\nX-Pad: ";
  // Compared with the oversized case, there are two fewer pad bytes and a blank line, again 8192
  // bytes in all. A head of exactly the limit is served.
  const std::string head = prefix + std::string(8192 - prefix.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 8192u);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(head);
  EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
}

// The budget is checked once for each new connection. At 999 of 1000 the tunnel opens. One more
// byte makes 1000, so the next connection gets 402, the route becomes Depleted, and "depleted" is
// reported.
TEST(ServerGates, BudgetIsWeighedWhenAConnectionArrives) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  Events events;
  auto meter = meter::New();
  auto server = startServer(
      {.GatewayAddr = gateway.addr(), .GatewayToken = "token", .Meter = meter, .ByteBudget = 1000}, &events);
  EXPECT_EQ(server->Budget(), 1000);

  meter->AddUp(999);
  {
    auto client = TestSocket::connectTo(server->Addr());
    client.send(connectHead("example.com:443"));
    EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
  }
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  EXPECT_EQ(meter->BytesTotal(), 999);  // handshakes and replies are not counted

  meter->AddDown(1);
  EXPECT_EQ(replyTo(*server, connectHead("example.com:443")), kReply402);
  EXPECT_EQ(server->RouteState(), RouteDepleted);
  EXPECT_EQ(events.deadReasons(), std::vector<std::string>{"depleted"});
  // The single dial is the first tunnel; the refused connection never reached the gateway.
  EXPECT_EQ(gateway.accepted(), 1);

  // Raising the budget does not clear the state; the route gate answers now.
  server->SetBudget(5000);
  EXPECT_EQ(replyTo(*server, kGetRequest), kReply402);
  server->SetRouteHealthy();
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
}

// A gateway whose tunnels echo, except that "download" gets `size` bytes back.
FakeGateway::Handler echoOrDownload(std::size_t size) {
  // Every chunk read is echoed back unless it equals "download". An empty read ends the loop and
  // the handler.
  return [size](FakeGateway&, GatewayPeer& peer) {
    peer.readHead();
    peer.send("HTTP/1.1 200 OK\r\n\r\n");
    for (std::string more = peer.readSome(); !more.empty(); more = peer.readSome()) {
      peer.send(more == "download" ? std::string(size, 'x') : more);
    }
  };
}

// ByteCap bounds the bytes across all tunnels. The 8 MiB download passes 100000 bytes, and the cap
// closes both open tunnels, not only the busy one.
TEST(ServerGates, ByteCapCutsEveryTunnelAndNoBudgetLiftsIt) {
  constexpr std::size_t kDownload = 8 << 20;
  FakeGateway gateway(echoOrDownload(kDownload));
  Events events;
  auto meter = meter::New();
  auto server = startServer({.GatewayAddr = gateway.addr(),
                             .GatewayToken = "token",
                             .Meter = meter,
                             .ByteBudget = 1'000'000'000,
                             .ByteCap = 100'000,
                             .TrackRelays = true},
                            &events);
  // min(1000000000, 100000) = 100000.
  EXPECT_EQ(server->Budget(), 100'000);  // the smaller of the service's budget and the cap

  auto idle = TestSocket::connectTo(server->Addr());
  idle.send(connectHead("example.com:443"));
  EXPECT_EQ(idle.readExactly(kReply200.size()), kReply200);
  idle.send("ping");
  EXPECT_EQ(idle.readExactly(4), "ping");

  auto busy = TestSocket::connectTo(server->Addr());
  busy.send(connectHead("example.com:443"));
  EXPECT_EQ(busy.readExactly(kReply200.size()), kReply200);
  busy.send("download");
  EXPECT_LT(busy.readAll().size(), kDownload);  // cut in the middle
  EXPECT_TRUE(busy.closedByPeer());
  EXPECT_TRUE(idle.closedByPeer());  // the other open tunnel is cut too
  EXPECT_GE(meter->BytesTotal(), 100'000);
  EXPECT_TRUE(server->CapReached());
  EXPECT_EQ(server->RouteState(), RouteDepleted);
  EXPECT_TRUE(waitFor([&] { return !events.deadReasons().empty(); }));

  // A refreshed budget stays under the cap: even a healthy route state refuses.
  server->SetBudget(5'000'000'000);
  // SetBudget(5000000000) is still capped at 100000, so CapReached keeps refusing even after
  // SetRouteHealthy.
  EXPECT_EQ(server->Budget(), 100'000);
  server->SetRouteHealthy();
  EXPECT_EQ(replyTo(*server, kGetRequest), kReply402);
  EXPECT_EQ(events.deadReasons(), std::vector<std::string>{"depleted"});  // told once
  // Only the idle and busy tunnels dialled; the refused GET never did.
  EXPECT_EQ(gateway.accepted(), 2);
}

// A ByteBudget of 0 reads back from Budget() as -1, meaning no limit, and a later SetBudget
// installs a real one. BytesTotal comes from the shared meter, so bytes counted before the server
// existed are included.
TEST(ServerGates, ZeroBudgetMeansNoLimit) {
  auto meter = meter::New();
  meter->AddUp(1'000'000);
  auto server = NewServer({.GatewayAddr = "127.0.0.1:1", .Meter = meter, .ByteBudget = 0});
  EXPECT_EQ(server->Budget(), -1);
  EXPECT_EQ(server->BytesTotal(), 1'000'000);
  server->SetBudget(42);
  EXPECT_EQ(server->Budget(), 42);
}

}  // namespace
}  // namespace tarnwick::proxy
