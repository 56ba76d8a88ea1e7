// Warm spare connections to the gateway: each is used only for a client's
// request, and one that went stale, belongs to an old gateway or outlived
// the route or the server is closed without a client ever noticing.

#include "proxy/gateway_spares.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <string_view>

#include "common/env_guard.h"
#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;
using tarnwick::testsupport::EnvGuard;

std::string dataFile(const std::string& name) {
  return (std::filesystem::path(TARNWICK_TESTS_DIR) / "proxy" / "data" / name).string();
}

// A gateway whose connections wait for a request and then tunnel (echo).
// Each connection's answer names it by the order in which it began waiting
// ("X-Exit-IP: <network><n>"), which tells which connection served a tunnel.
class WaitingGateway {
 public:
  WaitingGateway(std::string network, const std::string& host, SSL_CTX* tls)
      : network_(std::move(network)),
        gateway_([this](FakeGateway& gw, GatewayPeer& peer) { serve(gw, peer); }, host, tls) {}

  [[nodiscard]] std::string addr() const { return gateway_.addr(); }
  [[nodiscard]] int accepted() const { return gateway_.accepted(); }
  [[nodiscard]] int waiting() const { return waiting_.load(); }
  [[nodiscard]] std::vector<std::string> heads() const { return gateway_.heads(); }
  /// Connections that ended without carrying any request.
  [[nodiscard]] int endedUnused() const { return endedUnused_.load(); }

  /// Makes the gateway close the connections that wait idle.
  void cutIdle(bool on) { cutIdle_ = on; }
  /// The next request is read and the connection then closed without an answer.
  void dropNextRequest() { dropNextRequest_ = true; }

 private:
  void serve(FakeGateway& gw, GatewayPeer& peer) {
    const int ordinal = ++waiting_;
    for (;;) {
      pollfd readable{peer.fd(), POLLIN, 0};
      if (::poll(&readable, 1, 10) > 0) break;
      if (cutIdle_) {
        ++endedUnused_;
        return;
      }
    }
    const std::string head = peer.readHead();
    if (head.empty()) {
      ++endedUnused_;
      return;
    }
    gw.recordHead(head);
    if (dropNextRequest_.exchange(false)) return;
    peer.send(fmt::format("HTTP/1.1 200 OK\r\nX-Exit-IP: {}{}\r\n\r\n", network_, ordinal));
    peer.echoUntilEnd();
  }

  const std::string network_;
  std::atomic<int> waiting_{0};
  std::atomic<int> endedUnused_{0};
  std::atomic<bool> cutIdle_{false};
  std::atomic<bool> dropNextRequest_{false};
  FakeGateway gateway_;  // last: its handlers use the members above until it is gone
};

// A tunnel for example.com:443 that sends "ping": the 200 and the echo, or
// the reply that refused it.
std::string openTunnel(Server& server) {
  auto client = TestSocket::connectTo(server.Addr());
  client.send(connectHead("example.com:443"));
  std::string got = client.readExactly(kReply200.size());
  if (got != kReply200) return got + client.readAll();
  client.send("ping");
  return got + client.readExactly(4);
}

class GatewaySparesTest : public ::testing::TestWithParam<bool> {
 protected:
  GatewaySparesTest() : trust_("SSL_CERT_FILE", dataFile("ca.pem")) {
    if (!tls()) return;
    serverTls_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(serverTls_, dataFile("gateway.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(serverTls_, dataFile("gateway.key").c_str(), SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "cannot load the test certificate";
    }
  }
  ~GatewaySparesTest() override { SSL_CTX_free(serverTls_); }

  [[nodiscard]] bool tls() const { return GetParam(); }
  // TLS gateways sit on 127.0.0.2, the name their certificate carries.
  [[nodiscard]] std::string host() const { return tls() ? "127.0.0.2" : "127.0.0.1"; }

  EnvGuard trust_;
  SSL_CTX* serverTls_ = nullptr;
};

// What happens to the spare between the two tunnels of a row.
enum class Event {
  None,
  GatewayCutsIdle,
  GatewayDropsRequest,
  Rotation,
  RouteDead,
  RouteDepleted,
  SessionEnd
};

void happen(Event event, Server& server, WaitingGateway& first, const WaitingGateway& second, bool tls) {
  switch (event) {
    case Event::None:
      break;
    case Event::GatewayCutsIdle:
      first.cutIdle(true);
      break;
    case Event::GatewayDropsRequest:
      first.dropNextRequest();
      break;
    case Event::Rotation:
      server.SwapUpstream(second.addr(), tls, "token");
      break;
    case Event::RouteDead:
      server.SetRouteDead(false);
      break;
    case Event::RouteDepleted:
      server.SetRouteDepleted();
      break;
    case Event::SessionEnd:
      server.Stop();
      break;
  }
}

// The life of a spare, one row per way it ends. Each row opens a tunnel
// (which asks for one spare), waits until the spare is at the gateway, lets
// the row's event happen, then opens a second tunnel.
TEST_P(GatewaySparesTest, SpareLifeNeverFailsATunnelNorSpeaksFirst) {
  const std::string tunnelled = std::string(kReply200) + "ping";
  struct Row {
    const char* name;
    Event event;
    std::chrono::milliseconds maxAge;
    bool spareClosedUnused;       // the event closes the spare before any request
    std::string_view second;      // what the second tunnel gets ("" when none is opened)
    bool servedBySpare;           // the second tunnel ran on the spare
    std::size_t requestsAtFirst;  // CONNECT requests the first gateway read
  };
  const Row rows[] = {
      {"fresh spare is used", Event::None, 60s, false, tunnelled, true, 2},
      {"closed by the gateway", Event::GatewayCutsIdle, 60s, true, tunnelled, false, 2},
      {"closed as the request arrives", Event::GatewayDropsRequest, 60s, false, tunnelled, false, 3},
      {"aged out", Event::None, 300ms, true, tunnelled, false, 2},
      {"rotation", Event::Rotation, 60s, true, tunnelled, false, 1},
      {"dead route", Event::RouteDead, 60s, true, kReply503, false, 1},
      {"depleted route", Event::RouteDepleted, 60s, true, kReply402, false, 1},
      {"session end", Event::SessionEnd, 60s, true, "", false, 1},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WaitingGateway first("192.0.2.", host(), serverTls_);
    WaitingGateway second("198.51.100.", host(), serverTls_);
    Events events;
    auto server = startServer({.GatewayAddr = first.addr(),
                               .GatewayTLS = tls(),
                               .GatewayToken = "token",
                               .IoThreads = 1,
                               .SpareConnections = 2,
                               .SpareMaxAge = row.maxAge},
                              &events);

    EXPECT_EQ(openTunnel(*server), tunnelled);
    ASSERT_TRUE(waitFor([&] { return first.waiting() == 2; }));  // the tunnel's and one spare
    happen(row.event, *server, first, second, tls());
    if (row.spareClosedUnused) {
      ASSERT_TRUE(waitFor([&] { return first.endedUnused() == 1; }));
    }
    first.cutIdle(false);

    if (!row.second.empty()) {
      EXPECT_EQ(openTunnel(*server), row.second);
    }
    // The spare is the first gateway's first or second connection; the first tunnel had the other.
    const auto ips = events.exitIPs();
    const bool onSpare = ips.size() == 2 && (ips[1] == "192.0.2.1" || ips[1] == "192.0.2.2");
    EXPECT_EQ(onSpare, row.servedBySpare);

    // Every request a gateway read came from a client, sent once the client asked.
    EXPECT_EQ(first.heads().size(), row.requestsAtFirst);
    auto heads = first.heads();
    for (const auto& head : second.heads()) heads.push_back(head);
    for (const auto& head : heads)
      EXPECT_TRUE(head.starts_with("CONNECT example.com:443 HTTP/1.1\r\n")) << head;
    if (row.second != tunnelled) {
      EXPECT_EQ(first.accepted(), 2);  // nothing dialled for a refused or ended route
    }
    server->Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, GatewaySparesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace tarnwick::proxy
