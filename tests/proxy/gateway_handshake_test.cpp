// The CONNECT handshake with the gateway, row by row of its answer table,
// and the plain HTTP path, each against a fake gateway on loopback.

#include <gtest/gtest.h>

#include "proxy/credentials.h"
#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// The target every CONNECT here asks for; the expected heads further down spell it out again, so
// they must change with it.
const std::string kTarget = "example.com:443";

// A loopback port nobody listens on.
std::string deadAddress() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 makes the kernel pick a free port, getsockname reads back which one, and closing the
  // socket leaves it with no listener, so connecting there is refused.
  auto sa = loopbackAddress("127.0.0.1", 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

// Each row is one way a gateway refuses: it reads the request head, writes the row's answer and
// closes, and the row states the client's reply, the route state after it and the dead reasons
// reported.
TEST(GatewayHandshake, EveryRefusalRowOfTheAnswerTable) {
  struct Row {
    std::string name;
    std::string answer;  // what the gateway writes before it closes
    std::string clientGets;
    std::int32_t state;
    std::vector<std::string> reasons;
  };
  // A 403 reaches the client as its status line alone; the Via header and the body sent after the
  // head are dropped.
  const std::string relayed = "HTTP/1.1 403 Forbidden by policy\r\n\r\n";
  // X-Route-Dead outweighs the code, so a 404 carrying it kills the route like the 503 does, while
  // a 407 reports auth_invalid yet keeps the route healthy.
  const std::vector<Row> rows = {
      {"402", "HTTP/1.1 402 Payment Required\r\n\r\n", std::string(kReply402), RouteDepleted, {"depleted"}},
      {"407",
       "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       std::string(kReply407),
       RouteHealthy,
       {"auth_invalid"}},
      {"route dead",
       "HTTP/1.1 503 Service Unavailable\r\nX-Route-Dead: true\r\n\r\n",
       std::string(kReply502),
       RouteDead,
       {"connection_failed"}},
      {"route dead in capitals",
       "HTTP/1.1 503 Service Unavailable\r\nX-Route-Dead: TRUE\r\n\r\n",
       std::string(kReply502),
       RouteHealthy,
       {}},
      {"403 relayed", "HTTP/1.1 403 Forbidden by policy\r\nVia: gw\r\n\r\nbody", relayed, RouteHealthy, {}},
      {"404 route dead on a 4xx",
       "HTTP/1.1 404 Not Found\r\nX-Route-Dead: true\r\n\r\n",
       std::string(kReply502),
       RouteDead,
       {"connection_failed"}},
      {"201 is not 200", "HTTP/1.1 201 Created\r\n\r\n", "HTTP/1.1 201 Created\r\n\r\n", RouteHealthy, {}},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n", std::string(kReply502), RouteHealthy, {}},
      {"garbage", "SSH-2.0-OpenSSH_9.2\r\n\r\n", std::string(kReply502), RouteHealthy, {}},
      {"closes without answering", "", std::string(kReply502), RouteHealthy, {}},
      {"closes mid-answer", "HTTP/1.1 200 OK\r\nX-Exit-IP: 1.2", std::string(kReply502), RouteHealthy, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeGateway gateway([&](FakeGateway& gw, GatewayPeer& peer) {
      gw.recordHead(peer.readHead());
      peer.send(row.answer);
    });
    Events events;
    auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"}, &events);
    auto client = TestSocket::connectTo(server->Addr());
    client.send(connectHead(kTarget));
    EXPECT_EQ(client.readAll(), row.clientGets);
    EXPECT_EQ(server->RouteState(), row.state);
    EXPECT_EQ(events.deadReasons(), row.reasons);
    // A refused handshake reports no exit IP and no finished relay, and the server's connection
    // count must fall back to zero.
    EXPECT_TRUE(events.exitIPs().empty());
    EXPECT_EQ(events.relaysDone(), 0);
    EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  }
}

// A gateway nobody listens on gets the client a 502 on both the CONNECT and the plain HTTP path,
// and is not held against the route: it stays healthy and no dead reason is reported.
TEST(GatewayHandshake, UnreachableGatewayGets502AndChangesNothing) {
  Events events;
  auto server = startServer({.GatewayAddr = deadAddress(), .GatewayToken = "token"}, &events);
  server->SetRouteRotating();
  server->SetRouteHealthy();
  for (const std::string& request : {connectHead(kTarget), std::string("GET http://a/ HTTP/1.1\r\n\r\n")}) {
    auto client = TestSocket::connectTo(server->Addr());
    client.send(request);
    EXPECT_EQ(client.readAll(), kReply502);
  }
  EXPECT_EQ(server->RouteState(), RouteHealthy);
  EXPECT_TRUE(events.deadReasons().empty());
}

// The client's own headers, here User-Agent, stay behind: each head the gateway gets holds only
// the request line, Host and credentials made from the server's token.
TEST(GatewayHandshake, TunnelSendsOnlyTheConnectRequestAndReportsTheExitIP) {
  FakeGateway gateway(
      answerThenEcho("HTTP/1.1 200 Connection established\r\nX-Exit-IP: 203.0.113.9\r\n\r\n"));
  Events events;
  auto meter = meter::New();
  auto server =
      startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token", .Meter = meter}, &events);
  for (int i = 0; i < 2; ++i) {
    auto client = TestSocket::connectTo(server->Addr());
    client.send("CONNECT " + kTarget + " HTTP/1.1\r\nHost: " + kTarget + "\r\nUser-Agent: curl\r\n\r\n");
    EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
    client.send("ping");
    EXPECT_EQ(client.readExactly(4), "ping");
  }
  // Each client socket closes as its loop turn ends, which lets its relay finish, so the two
  // finishes are polled for.
  EXPECT_TRUE(waitFor([&] { return events.relaysDone() == 2; }));
  const std::string expected =
      "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
      "Proxy-Authorization: Basic " +
      gatewayCredentials("token") + "\r\n\r\n";
  EXPECT_EQ(gateway.heads(), std::vector<std::string>(2, expected));
  EXPECT_EQ(events.exitIPs(), std::vector<std::string>(2, "203.0.113.9"));
  EXPECT_TRUE(events.deadReasons().empty());
  // Only the tunnels' payload counts, both ways.
  EXPECT_EQ(meter->BytesUp(), 8);
  // 8 is the 4 bytes of "ping" in each of the two tunnels; the CONNECT head and the 200 add
  // nothing.
  EXPECT_EQ(meter->BytesDown(), 8);
}

// Bytes that come in the same write as the gateway's 200 go to the client right after the server's
// reply, ahead of anything read later.
TEST(GatewayHandshake, BytesThatCameWithThe200ReachTheClientFirst) {
  FakeGateway gateway([](FakeGateway&, GatewayPeer& peer) {
    peer.readHead();
    peer.send("HTTP/1.1 200 OK\r\n\r\nfirst bytes");
    // "later" is sent only once "next" arrives, which shows the tunnel keeps carrying client bytes
    // after the early ones.
    if (peer.readSome() == "next") peer.send("later");
  });
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead(kTarget));
  EXPECT_EQ(client.readExactly(kReply200.size() + 11), std::string(kReply200) + "first bytes");
  client.send("next");
  EXPECT_EQ(client.readExactly(5), "later");
}

// The CONNECT head arrives in six pieces 5 ms apart; the server must gather it up to the blank
// line, and the bytes after that line go into the tunnel.
TEST(GatewayHandshake, HeadSplitAcrossSegmentsIsReadWholeAndEarlyDataTunnelled) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  auto client = TestSocket::connectTo(server->Addr());
  for (std::string_view piece : {"CONN", "ECT example.com:443 HT", "TP/1.1\r\nHost: exam", "ple.com:443\r\n",
                                 "Proxy-Connection: keep-alive\r\n", "\r\nearly data"}) {
    client.send(piece);
    std::this_thread::sleep_for(5ms);
  }
  // The header lines never enter the tunnel; what followed the head does.
  EXPECT_EQ(client.readExactly(kReply200.size() + 10), std::string(kReply200) + "early data");
  client.send("more");
  EXPECT_EQ(client.readExactly(4), "more");
  ASSERT_EQ(gateway.heads().size(), 1u);
  EXPECT_TRUE(gateway.heads()[0].starts_with("CONNECT example.com:443 HTTP/1.1\r\n"));
}

// A gateway that acts as a forward proxy: records the request head it got
// and answers it.
FakeGateway::Handler forwardProxy(std::string answer) {
  return [answer](FakeGateway& gw, GatewayPeer& peer) {
    gw.recordHead(peer.readHead());
    peer.send(answer);
  };
}

// On the plain path the server puts Proxy-Authorization straight after the request line and
// forwards the rest unchanged; a lowercase connect is not taken for a CONNECT and goes this way
// too.
TEST(PlainHttp, FirstRequestGetsTheCredentialsAsItsFirstHeader) {
  const std::string answer = "HTTP/1.1 200 OK\r\nX-Exit-IP: 203.0.113.9\r\nContent-Length: 2\r\n\r\nok";
  FakeGateway gateway(forwardProxy(answer));
  Events events;
  auto meter = meter::New();
  auto server =
      startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token", .Meter = meter}, &events);
  struct Case {
    std::string request;
    std::string forwarded;
  };
  const std::string auth = "Proxy-Authorization: Basic " + gatewayCredentials("token") + "\r\n";
  const Case cases[] = {
      {"GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n",
       "GET http://example.com/ HTTP/1.1\r\n" + auth + "Host: example.com\r\n\r\n"},
      {"connect example.com:443 HTTP/1.1\r\n\r\n", "connect example.com:443 HTTP/1.1\r\n" + auth + "\r\n"},
  };
  // Up counts each whole forwarded head, credentials included, unlike a tunnel where only payload
  // counts.
  std::int64_t up = 0;
  for (const auto& c : cases) {
    auto client = TestSocket::connectTo(server->Addr());
    client.send(c.request);
    EXPECT_EQ(client.readAll(), answer);  // passed on unchanged
    up += static_cast<std::int64_t>(c.forwarded.size());
  }
  EXPECT_EQ(gateway.heads(), (std::vector<std::string>{cases[0].forwarded, cases[1].forwarded}));
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  EXPECT_EQ(meter->BytesUp(), up);
  EXPECT_EQ(meter->BytesDown(), static_cast<std::int64_t>(2 * answer.size()));
  EXPECT_EQ(events.relaysDone(), 0);
  EXPECT_TRUE(events.exitIPs().empty());  // the forward path does not look at the answer
}

// A request line with no line end gets no credentials and reaches the gateway byte for byte; the
// client reads nothing because this gateway never answers.
TEST(PlainHttp, RequestWithoutLineEndIsForwardedUnchanged) {
  // The gateway reads to end of stream, so its head is recorded only after the server has passed
  // the client's half-close on.
  FakeGateway gateway([](FakeGateway& gw, GatewayPeer& peer) { gw.recordHead(peer.readAll()); });
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  auto client = TestSocket::connectTo(server->Addr());
  client.send("GET http://example.com/ HTTP/1.0");
  client.shutdownWrite();
  EXPECT_EQ(client.readAll(), "");
  EXPECT_TRUE(waitFor([&] { return gateway.heads().size() == 1; }));
  EXPECT_EQ(gateway.heads()[0], "GET http://example.com/ HTTP/1.0");
}

}  // namespace
}  // namespace tarnwick::proxy
