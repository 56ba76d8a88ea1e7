// SOCKS5 clients on the proxy's one port: what each gets back and what
// the gateway was asked, through the same gates as an HTTP CONNECT.

#include <gtest/gtest.h>

#include <optional>

#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// A SOCKS5 greeting offering one method, 0 (no authentication). The two constants after it are the
// proxy's method choices: 0 and 2 (user/password).
const std::string kGreeting("\x05\x01\x00", 3);
const std::string kMethodNoAuth("\x05\x00", 2);
const std::string kMethodUserPass("\x05\x02", 2);

// A SOCKS5 reply with `code`, a reserved byte, address type 1 (IPv4), and a zero address and port.
// That makes ten bytes, the length the pipelining test reads.
std::string reply(char code) {
  return std::string("\x05", 1) + code + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

std::string request(char command, const std::string& address) {
  return std::string("\x05", 1) + command + std::string("\x00", 1) + address;
}

// Address type 3 with a one-byte name length, then the port high byte first. For example, 443
// becomes 0x01 0xbb.
std::string nameAddress(const std::string& name, int port) {
  return std::string("\x03", 1) + char(name.size()) + name + char(port >> 8) + char(port & 0xff);
}

// The CONNECT the gateway reads for `target`, with the credentials of the token "token".
std::string gatewayHead(const std::string& target) {
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
         "\r\nProxy-Authorization: Basic Xzp0b2tlbg==\r\n\r\n";
}

const std::string kIPv4Address("\x01\x7f\x00\x00\x01\x01\xbb", 7);  // 127.0.0.1:443
const std::string kIPv6Address =
    std::string("\x04", 1) +
    std::string("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16) +
    std::string("\x00\x50", 2);  // [2001:db8::1]:80

// Each case gets a fresh gateway and server with its route state set before the client connects.
TEST(SocksServer, ClientsGetTheirReplyAndTheGatewayTheTarget) {
  struct Case {
    const char* name;
    std::string sent;      ///< greeting and request in one piece
    std::int32_t state;    ///< the route state before the client connects
    std::string answer;    ///< the gateway's answer to a CONNECT
    std::string expected;  ///< everything the client reads until the proxy closes or the tunnel opens
    std::optional<std::string> gatewayRead;  ///< the CONNECT the gateway read, none when not dialled
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
  // The reply codes are the SOCKS5 ones: 0 success, 1 general failure, 2 not allowed, 3 network
  // unreachable, 7 command not supported, 8 address type not supported. Dead or rotating routes
  // give 3. A depleted route and gateway answers 402, 407 and 403 give 2. A 503 marking the route
  // dead, or a name carrying CR LF, gives 1. User/password cases first read the sub-negotiation
  // status "\x01\x00" and "\x05\xff" means no acceptable method.
  const Case cases[] = {
      {"domain name", kGreeting + request(1, nameAddress("example.com", 443)), RouteHealthy, ok,
       kMethodNoAuth + reply(0), gatewayHead("example.com:443")},
      {"IPv4", kGreeting + request(1, kIPv4Address), RouteHealthy, ok, kMethodNoAuth + reply(0),
       gatewayHead("127.0.0.1:443")},
      {"IPv6", kGreeting + request(1, kIPv6Address), RouteHealthy, ok, kMethodNoAuth + reply(0),
       gatewayHead("[2001:db8::1]:80")},
      {"SOCKS4", std::string("\x04\x01\x01\xbb\x7f\x00\x00\x01\x00", 9), RouteHealthy, ok, "", std::nullopt},
      {"request of another version", kGreeting + std::string("\x04\x01\x00\x01", 4), RouteHealthy, ok,
       kMethodNoAuth, std::nullopt},
      {"BIND", kGreeting + request(2, kIPv4Address), RouteHealthy, ok, kMethodNoAuth + reply(7),
       std::nullopt},
      {"UDP ASSOCIATE", kGreeting + request(3, kIPv4Address), RouteHealthy, ok, kMethodNoAuth + reply(7),
       std::nullopt},
      {"unknown address type", kGreeting + request(1, std::string("\x09\x00\x00", 3)), RouteHealthy, ok,
       kMethodNoAuth + reply(8), std::nullopt},
      {"name that would add a line", kGreeting + request(1, nameAddress("a\r\nX-Evil: 1", 80)), RouteHealthy,
       ok, kMethodNoAuth + reply(1), std::nullopt},
      {"a user name that names no route", std::string("\x05\x01\x02\x01\x05" "alice\x00", 11) +
       request(1, kIPv4Address), RouteHealthy, ok, kMethodUserPass + std::string("\x01\x00", 2) + reply(0),
       gatewayHead("127.0.0.1:443")},
      {"a malformed route name", std::string("\x05\x01\x02\x01\x09" "type-fast\x00", 15) +
       request(1, kIPv4Address), RouteHealthy, ok, kMethodUserPass + std::string("\x01\x00", 2) + reply(2),
       std::nullopt},
      {"a route name where no routes are served", std::string("\x05\x01\x02\x01\x0a" "country-de\x00", 16) +
       request(1, kIPv4Address), RouteHealthy, ok, kMethodUserPass + std::string("\x01\x00", 2) + reply(2),
       std::nullopt},
      {"user/password message of another version", std::string("\x05\x01\x02\x05\x01x\x00", 7), RouteHealthy,
       ok, kMethodUserPass + "\x01\x01", std::nullopt},
      {"neither no authentication nor user/password offered", std::string("\x05\x01\x01", 3), RouteHealthy, ok,
       "\x05\xff", std::nullopt},
      {"route dead", kGreeting + request(1, kIPv4Address), RouteDead, ok, kMethodNoAuth + reply(3),
       std::nullopt},
      {"route rotating", kGreeting + request(1, kIPv4Address), RouteRotating, ok, kMethodNoAuth + reply(3),
       std::nullopt},
      {"depleted", kGreeting + request(1, kIPv4Address), RouteDepleted, ok, kMethodNoAuth + reply(2),
       std::nullopt},
      {"gateway says depleted", kGreeting + request(1, kIPv4Address), RouteHealthy,
       "HTTP/1.1 402 Payment Required\r\n\r\n", kMethodNoAuth + reply(2), gatewayHead("127.0.0.1:443")},
      {"gateway refuses the credentials", kGreeting + request(1, kIPv4Address), RouteHealthy,
       "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", kMethodNoAuth + reply(2),
       gatewayHead("127.0.0.1:443")},
      {"gateway finds the route dead", kGreeting + request(1, kIPv4Address), RouteHealthy,
       "HTTP/1.1 503 Service Unavailable\r\nX-Route-Dead: true\r\n\r\n", kMethodNoAuth + reply(1),
       gatewayHead("127.0.0.1:443")},
      {"gateway refuses the target", kGreeting + request(1, kIPv4Address), RouteHealthy,
       "HTTP/1.1 403 Forbidden\r\n\r\n", kMethodNoAuth + reply(2), gatewayHead("127.0.0.1:443")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway(answerThenEcho(c.answer));
    Events events;
    auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token"}, &events);
    server->SetRouteState(c.state);
    auto client = TestSocket::connectTo(server->Addr());
    client.send(c.sent);
    // Only a success reply opens a tunnel, so "ping" must come back through the echoing gateway.
    // Every other case must end with the proxy closing the stream after `expected`.
    if (c.expected.ends_with(reply(0))) {
      EXPECT_EQ(client.readExactly(c.expected.size()), c.expected);
      client.send("ping");
      EXPECT_EQ(client.readExactly(4), "ping");  // the tunnel carries data both ways
    } else {
      EXPECT_EQ(client.readAll(), c.expected);
      EXPECT_TRUE(client.closedByPeer());
    }
    client.close();
    // A dialled case must show exactly one head at the gateway. The others must never have reached
    // its listener.
    if (c.gatewayRead) {
      EXPECT_TRUE(waitFor([&] { return !gateway.heads().empty(); }));
      EXPECT_EQ(gateway.heads(), std::vector<std::string>{*c.gatewayRead});
    } else {
      EXPECT_EQ(gateway.accepted(), 0);
    }
    EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  }
}

// Methods 1 and 0 are offered in a greeting split over two sends, so no authentication is chosen.
// "early" travels in the same send as the request and must not be lost. It must arrive at the
// gateway after the request and come back after the ten-byte reply.
TEST(SocksServer, PiecesAndPipelinedDataArriveInOrder) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto meter = meter::New();
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token", .Meter = meter});

  // A greeting split in two reads, then the request and the first data in one piece.
  auto client = TestSocket::connectTo(server->Addr());
  client.send(std::string("\x05", 1));
  client.send(std::string("\x02\x01\x00", 3));
  EXPECT_EQ(client.readExactly(2), kMethodNoAuth);
  client.send(request(1, nameAddress("echo.test", 8080)) + "early");
  EXPECT_EQ(client.readExactly(10), reply(0));
  EXPECT_EQ(client.readExactly(5), "early");
  client.close();
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
  // "early" went up and came back, five bytes each way. The greeting, request, method choice and
  // reply add nothing.
  EXPECT_EQ(meter->BytesTotal(), 10);  // the tunnel's bytes only, as for HTTP
}

// The meter already holds 1000 bytes against a budget of 1000. The method choice is sent, then
// reply 2, and the proxy closes. The route state turns to depleted with one "depleted" reason
// reported, and the gateway is never contacted.
TEST(SocksServer, BudgetGateAnswersLikeTheHttpOne) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  Events events;
  auto meter = meter::New();
  meter->AddUp(1000);
  auto server = startServer(
      {.GatewayAddr = gateway.addr(), .GatewayToken = "token", .Meter = meter, .ByteBudget = 1000}, &events);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(kGreeting + request(1, kIPv4Address));
  EXPECT_EQ(client.readAll(), kMethodNoAuth + reply(2));
  EXPECT_EQ(server->RouteState(), RouteDepleted);
  EXPECT_EQ(events.deadReasons(), std::vector<std::string>{"depleted"});
  EXPECT_EQ(gateway.accepted(), 0);
}

}  // namespace
}  // namespace tarnwick::proxy
