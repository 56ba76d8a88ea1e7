// Gateways reached over TLS: verified against the trusted roots (a test CA
// through SSL_CERT_FILE), with the host name checked and sent as SNI, and
// the connect and handshake under one time limit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "proxy/credentials.h"
#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// The certificates live beside this file (see data/README.md).
std::string dataFile(const std::string& name) {
  // TARNWICK_TESTS_DIR comes from the build. The path is joined with filesystem::path, so no
  // separator needs writing by hand.
  return (std::filesystem::path(TARNWICK_TESTS_DIR) / "proxy" / "data" / name).string();
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // getenv's pointer may not survive the setenv below, so the old value is copied into a string
    // first.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // The previous value is restored, or the variable is removed if it was unset. Nested
    // ScopedEnvs are destroyed in reverse order, so each one restores what the enclosing one set.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Every test runs with SSL_CERT_FILE pointing at the test CA and with a server-side SSL_CTX
// holding the gateway's certificate, which each FakeGateway uses for its TLS accept.
class TlsGateway : public ::testing::Test {
 protected:
  TlsGateway() : trustFile_("SSL_CERT_FILE", dataFile("ca.pem")) {
    serverTls_ = SSL_CTX_new(TLS_server_method());
    // ADD_FAILURE marks the test failed but lets construction finish, so later handshakes fail
    // instead of the fixture crashing.
    if (SSL_CTX_use_certificate_chain_file(serverTls_, dataFile("gateway.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(serverTls_, dataFile("gateway.key").c_str(), SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "cannot load the test certificate";
    }
  }
  // Test-body locals, including every FakeGateway, are destroyed before the fixture, so no gateway
  // outlives this context.
  ~TlsGateway() override { SSL_CTX_free(serverTls_); }

  // A CONNECT through a server pointed at `gatewayAddr` over TLS.
  std::string connectThrough(const std::string& gatewayAddr, Events& events,
                             std::chrono::milliseconds dialTimeout = std::chrono::seconds(10)) {
    auto server = startServer(
        {.GatewayAddr = gatewayAddr, .GatewayTLS = true, .GatewayToken = "token", .DialTimeout = dialTimeout},
        &events);
    auto client = TestSocket::connectTo(server->Addr());
    // Only if the first reply matches kReply200 are eight bytes sent and echoed back. On a refused
    // dial the caller gets just the first reply, which the refusal tests compare with kReply502.
    client.send(connectHead("example.com:443"));
    std::string got = client.readExactly(kReply200.size());
    if (got == kReply200) {
      client.send("over tls");
      got += client.readExactly(8);
    }
    return got;
  }

  ScopedEnv trustFile_;
  SSL_CTX* serverTls_ = nullptr;
};

TEST_F(TlsGateway, TunnelAndForwardThroughAVerifiedGateway) {
  FakeGateway gateway(
      [](FakeGateway& gw, GatewayPeer& peer) {
        const std::string head = peer.readHead();
        gw.recordHead(head);
        // CONNECT gets 200 with an X-Exit-IP header; any other request head gets 204.
        peer.send(head.starts_with("CONNECT") ? "HTTP/1.1 200 OK\r\nX-Exit-IP: 192.0.2.1\r\n\r\n"
                                              : "HTTP/1.1 204 No Content\r\n\r\n");
        peer.echoUntilEnd();
      },
      "127.0.0.2", serverTls_);
  Events events;
  EXPECT_EQ(connectThrough(gateway.addr(), events), std::string(kReply200) + "over tls");
  EXPECT_EQ(events.exitIPs(), std::vector<std::string>{"192.0.2.1"});
  // One entry per handshake; the empty string means the client sent no SNI.
  EXPECT_EQ(gateway.serverNames(), std::vector<std::string>{""});  // no server name for an IP address

  // A second server dials the same gateway, so heads()[1] is this request's head.
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayTLS = true, .GatewayToken = "token"});
  auto client = TestSocket::connectTo(server->Addr());
  client.send("GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n");
  // 27 is the length of the whole 204 reply.
  EXPECT_EQ(client.readExactly(27), "HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_EQ(gateway.heads().size(), 2u);
  // The proxy adds Proxy-Authorization directly after the request line, ahead of the client's own
  // headers.
  EXPECT_EQ(gateway.heads()[1], "GET http://example.com/ HTTP/1.1\r\nProxy-Authorization: Basic " +
                                    gatewayCredentials("token") + "\r\nHost: example.com\r\n\r\n");
}

TEST_F(TlsGateway, LaterDialsResumeTheGatewaysSession) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"), "127.0.0.2", serverTls_);
  auto server = startServer({.GatewayAddr = gateway.addr(), .GatewayTLS = true, .GatewayToken = "token"});
  for (int i = 0; i < 3; ++i) {
    auto client = TestSocket::connectTo(server->Addr());
    client.send(connectHead("example.com:443"));
    EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
    client.send("over tls");
    EXPECT_EQ(client.readExactly(8), "over tls");
  }
  // Three accepted handshakes, of which all but the first resumed a session, so the proxy keeps
  // the gateway's session between dials.
  EXPECT_EQ(gateway.accepted(), 3);
  EXPECT_EQ(gateway.resumed(), 2);
}

TEST_F(TlsGateway, HostNameIsSentAsServerNameAndVerified) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"), "127.0.0.1", serverTls_);
  Events events;
  // Dialing by name makes the proxy send "localhost" as SNI and check the certificate against it.
  EXPECT_EQ(connectThrough("localhost:" + std::to_string(portOf(gateway.addr())), events),
            std::string(kReply200) + "over tls");
  EXPECT_EQ(gateway.serverNames(), std::vector<std::string>{"localhost"});
}

TEST_F(TlsGateway, CertificateForAnotherHostIsRefused) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"), "127.0.0.3", serverTls_);
  Events events;
  EXPECT_EQ(connectThrough(gateway.addr(), events), kReply502);
  // Verification fails during the handshake, so no request head ever reaches the gateway, and the
  // refusal leaves no dead reason in events.
  EXPECT_TRUE(gateway.heads().empty());
  EXPECT_TRUE(events.deadReasons().empty());
}

TEST_F(TlsGateway, UntrustedCertificateIsRefused) {
  // Both overrides point nowhere, so the test CA is no longer trusted; these are restored before
  // the fixture's own SSL_CERT_FILE.
  ScopedEnv noFile("SSL_CERT_FILE", "/nonexistent/ca.pem");
  ScopedEnv noDir("SSL_CERT_DIR", "/nonexistent");
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"), "127.0.0.2", serverTls_);
  Events events;
  EXPECT_EQ(connectThrough(gateway.addr(), events), kReply502);
  EXPECT_TRUE(gateway.heads().empty());
}

TEST_F(TlsGateway, HandshakeThatNeverCompletesHitsTheDialLimit) {
  // Plain TCP that accepts and never speaks TLS.
  FakeGateway mute([](FakeGateway&, GatewayPeer& peer) { peer.readAll(); }, "127.0.0.2");
  Events events;
  // The 200 ms limit covers the connect and the stalled handshake together.
  EXPECT_EQ(connectThrough(mute.addr(), events, std::chrono::milliseconds(200)), kReply502);
  // The mute peer's handler finishes only when the proxy gives up and closes the connection.
  EXPECT_TRUE(waitFor([&] { return mute.finished() == 1; }));
}

}  // namespace
}  // namespace tarnwick::proxy
