// Clients and gateways that misbehave: each case ends in the proxy's reply
// or a clean close, with every connection and descriptor released.

#include <gtest/gtest.h>

#include <algorithm>

#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// A gateway that reads the CONNECT and then says nothing until released.
struct StallingGateway {
  // The handler records the head and then blocks for up to 20 seconds, or until released is set.
  // Each test sets released before the object goes out of scope, so that wait ends early.
  StallingGateway()
      : gateway([this](FakeGateway& gw, GatewayPeer& peer) {
          gw.recordHead(peer.readHead());
          waitFor([this] { return released.load(); }, 20s);
        }) {}
  // Because it is declared before gateway, this flag is built before the handler can read it and
  // destroyed only after gateway.
  std::atomic<bool> released{false};
  FakeGateway gateway;
};

// No HeadTimeout is set here. The silent client counts in ActiveConns until it closes its own end,
// and no gateway is dialled for it.
TEST(ServerFaults, SilentClientIsHeldUntilItLeaves) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  {
    auto silent = TestSocket::connectTo(server->Addr());
    EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 1; }));
  }
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  EXPECT_EQ(gateway.accepted(), 0);
}

// Each constant is given an explicit length, so the zero bytes stay inside the string instead of
// ending it.
const std::string kSocksGreeting("\x05\x01\x00", 3);
const std::string kSocksMethodNoAuth("\x05\x00", 2);
const std::string kSocksSucceeded("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const std::string kSocksConnectExample(
    "\x05\x01\x00\x03\x0b"
    "example.com\x01\xbb",
    18);

// With a 100 ms HeadTimeout, a client that never completes its request is closed without any error
// reply. A SOCKS5 client that got as far as the method choice reads only that answer.
TEST(ServerFaults, ClientWithoutAWholeRequestIsClosedAtTheHeadLimit) {
  struct Case {
    const char* name;
    std::string sent;
    std::string reply;  ///< what the client reads before the proxy closes
  };
  const Case cases[] = {
      {"nothing", "", ""},
      {"bytes without a line feed", "GET http://example.com/ HTTP/1.1", ""},
      {"a CONNECT without its blank line", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n",
       ""},
      {"a SOCKS5 greeting cut short", std::string("\x05\x02", 2), ""},
      {"a SOCKS5 greeting and no request", kSocksGreeting, kSocksMethodNoAuth},
      {"a SOCKS5 request cut short", kSocksGreeting + kSocksConnectExample.substr(0, 9), kSocksMethodNoAuth},
  };
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(),
                             .GatewayToken = "token",
                             .HeadTimeout = std::chrono::milliseconds(100)});
  for (const Case& c : cases) {
    // SCOPED_TRACE names the case in any failure, since all cases share one loop.
    SCOPED_TRACE(c.name);
    auto client = TestSocket::connectTo(server->Addr());
    client.send(c.sent);
    // The first cases expect nothing, so readExactly(0) reads nothing, and closedByPeer then
    // checks that the close came with no bytes.
    EXPECT_EQ(client.readExactly(c.reply.size()), c.reply);
    EXPECT_TRUE(client.closedByPeer());
    // Waiting for zero before the next case means each case counts only its own connection.
    EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  }
  EXPECT_EQ(gateway.accepted(), 0);
}

// The head limit covers only the time spent reading the request. Tunnels set up before it runs out
// carry data after it has passed.
TEST(ServerFaults, HeadLimitEndsWithTheRequest) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(),
                             .GatewayToken = "token",
                             .HeadTimeout = std::chrono::milliseconds(100)});
  auto http = TestSocket::connectTo(server->Addr());
  http.send(connectHead("example.com:443"));
  EXPECT_EQ(http.readExactly(kReply200.size()), kReply200);
  auto socks = TestSocket::connectTo(server->Addr());
  socks.send(kSocksGreeting + kSocksConnectExample);
  // The client reads 12 bytes: the 2-byte method answer followed by the 10-byte success reply.
  EXPECT_EQ(socks.readExactly(12), kSocksMethodNoAuth + kSocksSucceeded);

  // Limits expire in the order they began: once this later client is
  // closed, the tunnels' limits would have passed too.
  auto silent = TestSocket::connectTo(server->Addr());
  EXPECT_TRUE(silent.closedByPeer());
  for (TestSocket* tunnel : {&http, &socks}) {
    tunnel->send("still here");
    EXPECT_EQ(tunnel->readExactly(10), "still here");
  }
  // Only the two tunnels remain, because the silent client has been released.
  EXPECT_EQ(server->ActiveConns(), 2);
}

// No AnswerTimeout is set, so the client waits as long as the gateway stays silent. After release
// it gets 502, and the failure changes neither the route state nor the dead reasons.
TEST(ServerFaults, StalledGatewayHoldsTheClientUntilItCloses) {
  StallingGateway stalling;
  Events events;
  auto server = startServer({.GatewayAddr = stalling.gateway.addr(), .GatewayToken = "token"}, &events);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_TRUE(waitFor([&] { return stalling.gateway.heads().size() == 1; }));
  EXPECT_EQ(server->ActiveConns(), 1);
  stalling.released = true;
  EXPECT_EQ(client.readAll(), kReply502);
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  EXPECT_EQ(server->RouteState(), RouteHealthy);
  EXPECT_TRUE(events.deadReasons().empty());
}

// A 200 ms AnswerTimeout bounds the wait for the gateway's reply head. Both silence and a head cut
// off partway give 502, with no exit IP reported and no change to the route.
TEST(ServerFaults, GatewaySilentPastTheAnswerLimitGets502AndChangesNothing) {
  struct Case {
    const char* name;
    const char* answer;  // what the gateway sends before it falls silent
  };
  for (const Case& c : {Case{"no answer", ""}, Case{"part of a head", "HTTP/1.1 200 OK\r\nX-Exit-"}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> released{false};
    FakeGateway gateway([&](FakeGateway& gw, GatewayPeer& peer) {
      gw.recordHead(peer.readHead());
      peer.send(c.answer);
      waitFor([&] { return released.load(); }, 20s);
    });
    Events events;
    auto server = startServer({.GatewayAddr = gateway.addr(),
                               .GatewayToken = "token",
                               .AnswerTimeout = std::chrono::milliseconds(200)},
                              &events);
    auto client = TestSocket::connectTo(server->Addr());
    client.send(connectHead("example.com:443"));
    EXPECT_EQ(client.readAll(), kReply502);
    EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
    EXPECT_EQ(server->RouteState(), RouteHealthy);
    EXPECT_TRUE(events.deadReasons().empty());
    EXPECT_TRUE(events.exitIPs().empty());
    // Setting the flag lets the gateway handler return before the next pass builds a new gateway.
    released = true;
  }
}

// A verdict that arrives after SwapUpstream came from the old upstream. The waiting client gets a
// plain 502, the route state and dead reasons stay unchanged, and the new gateway serves the next
// client.
TEST(ServerFaults, ARouteVerdictOfAnUpstreamThatARotationReplacedLeavesTheNewRouteAlone) {
  struct Case {
    const char* name;
    const char* answer;  // what the replaced gateway says once the swap is done
  };
  for (const Case& c :
       {Case{"credentials refused", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
        Case{"budget spent", "HTTP/1.1 402 Payment Required\r\n\r\n"},
        Case{"route dead", "HTTP/1.1 503 Service Unavailable\r\nX-Route-Dead: true\r\n\r\n"}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> released{false};
    FakeGateway replaced([&](FakeGateway& gw, GatewayPeer& peer) {
      gw.recordHead(peer.readHead());
      waitFor([&] { return released.load(); }, 20s);
      peer.send(c.answer);
    });
    FakeGateway current(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
    Events events;
    auto server = startServer({.GatewayAddr = replaced.addr(), .GatewayToken = "old"}, &events);
    auto early = TestSocket::connectTo(server->Addr());
    early.send(connectHead("example.com:443"));
    ASSERT_TRUE(waitFor([&] { return replaced.heads().size() == 1; }));
    // The swap must land before released is set, because the old gateway holds its answer until
    // then.
    server->SwapUpstream(current.addr(), false, "new");
    released = true;
    EXPECT_EQ(early.readAll(), kReply502);
    EXPECT_EQ(server->RouteState(), RouteHealthy);
    EXPECT_TRUE(events.deadReasons().empty());

    auto later = TestSocket::connectTo(server->Addr());
    later.send(connectHead("example.com:443"));
    EXPECT_EQ(later.readExactly(kReply200.size()), kReply200) << "the new route serves";
  }
}

// Stop closes a client whose gateway handshake is under way without sending any reply, and
// ActiveConns is already zero when Stop returns.
TEST(ServerFaults, StopWhileTheGatewayStallsClosesTheClient) {
  StallingGateway stalling;
  auto server = startServer({.GatewayAddr = stalling.gateway.addr(), .GatewayToken = "token"});
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_TRUE(waitFor([&] { return stalling.gateway.heads().size() == 1; }));
  server->Stop();
  EXPECT_EQ(client.readAll(), "");  // closed with the server, no reply
  EXPECT_EQ(server->ActiveConns(), 0);
  stalling.released = true;
}

// The gateway's own "200 OK" is replaced by the proxy's Connection Established reply. The partial
// bytes sent after it still reach the client before EOF.
TEST(ServerFaults, GatewayClosingMidTransferEndsTheTunnelCleanly) {
  FakeGateway gateway([](FakeGateway&, GatewayPeer& peer) {
    peer.readHead();
    peer.send("HTTP/1.1 200 OK\r\n\r\n");
    peer.send("partial answ");
  });
  Events events;
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"}, &events);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_EQ(client.readAll(), std::string(kReply200) + "partial answ");
  client.close();
  EXPECT_TRUE(waitFor([&] { return events.relaysDone() == 1 && server->ActiveConns() == 0; }));
}

// When the client drops, the proxy closes its gateway connection. That ends the gateway's echo
// loop, shown by finished() reaching 1, and the relay is reported done.
TEST(ServerFaults, ClientVanishingMidTunnelClosesTheGatewaySide) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  Events events;
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"}, &events);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
  client.send("abc");
  EXPECT_EQ(client.readExactly(3), "abc");
  client.reset();
  EXPECT_TRUE(waitFor([&] { return gateway.finished() == 1; }));
  EXPECT_TRUE(waitFor([&] { return events.relaysDone() == 1 && server->ActiveConns() == 0; }));
}

// The gateway reads once and then returns while the client keeps sending. The loop writes up to
// 100 chunks of 64 KiB and stops as soon as the relay ends, so a failed write toward the gateway
// must end the tunnel.
TEST(ServerFaults, GatewayClosingWhileTheClientUploadsEndsTheTunnelCleanly) {
  FakeGateway gateway([](FakeGateway&, GatewayPeer& peer) {
    peer.readHead();
    peer.send("HTTP/1.1 200 OK\r\n\r\n");
    peer.readSome();  // then closes while the client keeps sending
  });
  Events events;
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"}, &events);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
  const std::string chunk(65536, 'u');
  for (int i = 0; i < 100 && events.relaysDone() == 0; ++i) client.send(chunk);
  EXPECT_TRUE(waitFor([&] { return events.relaysDone() == 1 && server->ActiveConns() == 0; }));
}

// Descriptors open before the test are skipped. Every descriptor opened since must carry
// FD_CLOEXEC, and that includes the test's own sockets and anything the proxy made to move the
// 300000 bytes.
TEST(ServerFaults, EveryDescriptorOfTheProxyIsClosedOnExec) {
  const auto before = openDescriptorList();
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"});
  auto tunnel = TestSocket::connectTo(server->Addr());
  tunnel.send(connectHead("example.com:443"));
  EXPECT_EQ(tunnel.readExactly(kReply200.size()), kReply200);
  tunnel.send(std::string(300000, 'x'));  // data in flight: pipes too
  EXPECT_FALSE(tunnel.readSome().empty());
  for (int fd : openDescriptorList()) {
    if (std::ranges::find(before, fd) != before.end()) continue;
    // F_GETFD returns the descriptor flags, of which FD_CLOEXEC is one bit.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
}

// The test builds one connection of each kind: a silent one, one refused with 400, tunnels whose
// clients reset, an open tunnel, and a handshake stalled at the gateway. It then stops the server,
// and after the block closes the descriptor count must match the start.
TEST(ServerFaults, NothingIsLeftBehindAfterAMixOfFaults) {
  const int before = openDescriptors();
  {
    StallingGateway stalling;
    FakeGateway echoing(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
    auto server = startServer({.GatewayAddr = echoing.addr(), .GatewayToken = "token"});
    const std::string addr = server->Addr();

    std::vector<TestSocket> clients;
    clients.push_back(TestSocket::connectTo(addr));  // silent
    auto garbage = TestSocket::connectTo(addr);
    // 8192 bytes with no line end reach the head limit and get 400.
    garbage.send(std::string(8192, 'A'));
    EXPECT_EQ(garbage.readAll(), kReply400);
    for (int i = 0; i < 3; ++i) {  // tunnels whose clients vanish
      auto tunnel = TestSocket::connectTo(addr);
      tunnel.send(connectHead("example.com:443"));
      EXPECT_EQ(tunnel.readExactly(kReply200.size()), kReply200);
      tunnel.reset();
    }
    auto open = TestSocket::connectTo(addr);  // a tunnel still open at the stop
    open.send(connectHead("example.com:443"));
    EXPECT_EQ(open.readExactly(kReply200.size()), kReply200);
    // After this swap, the next client's handshake stalls at the stalling gateway.
    server->SwapUpstream(stalling.gateway.addr(), false, "token");
    auto waiting = TestSocket::connectTo(addr);  // a handshake under way at the stop
    waiting.send(connectHead("example.com:443"));
    EXPECT_TRUE(waitFor([&] { return stalling.gateway.heads().size() == 1; }));

    server->Stop();
    EXPECT_EQ(server->ActiveConns(), 0);
    // This is set before the closing brace destroys stalling, so its handler stops waiting.
    stalling.released = true;
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace tarnwick::proxy
