// Starting and stopping the server: listening, the stop signal, the end of
// running tunnels, and the idle limit of a tunnel.

#include <gtest/gtest.h>

#include <cerrno>

#include "common/stop_token.h"
#include "proxy/replies.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;

// Reports whether a connect to `addr` fails. `connectTo` throws `runtime_error` when `connect()`
// fails, which gives true. The socket of a successful probe is a temporary, so it closes again at
// once.
bool refusesConnections(const std::string& addr) {
  try {
    TestSocket::connectTo(addr);
    return false;
  } catch (const std::runtime_error&) {
    return true;
  }
}

// A listener on 127.0.0.1 that lets other sockets of this user share its
// port (as the server's own listeners do where each event loop has one).
struct SharingListener {
  // Both reuse options are set before `bind`, so the kernel would let another socket of this user
  // bind the same port. Port 0 lets the kernel choose a free port, which `getsockname` then reads
  // back into `port`.
  SharingListener() {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    auto sa = loopbackAddress("127.0.0.1", 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t length = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    port = ntohs(sa.sin_port);
  }
  ~SharingListener() { ::close(fd); }
  // Member initialisers run before the constructor body, so `fd` already exists when the options
  // are set. A failed `socket()` leaves -1, which makes `bind` fail and the constructor throw.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
};

// Both listeners already hold their port, one without sharing and one allowing it. `Start` must
// fail either way, for one event loop and for four. The error text must name the address and the
// error code must be `EADDRINUSE`.
TEST(ServerLifecycle, ListenFailureIsWrappedWithTheAddress) {
  FakeGateway plain(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  SharingListener sharing;
  // Another program's listener on the port, even one that would share it,
  // is never joined: its clients would reach the proxy, and the proxy's it.
  for (const int port : {portOf(plain.addr()), sharing.port}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "port " << port << ", " << threads << " threads");
      auto server = NewServer({.Port = port, .GatewayAddr = "127.0.0.1:1", .IoThreads = threads});
      const auto started = server->Start();
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().text(),
                "listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
      EXPECT_EQ(started.error().code().value(), EADDRINUSE);
    }
  }
}

// Before `Start`, `Addr` echoes the configured port 0. After `Start` it shows the port the kernel
// chose. A second `Start` on a running server is refused.
TEST(ServerLifecycle, AddrShowsTheChosenPortAndStartRunsOnce) {
  auto server = NewServer({.Port = 0, .GatewayAddr = "127.0.0.1:1"});
  EXPECT_EQ(server->Addr(), "127.0.0.1:0");
  ASSERT_TRUE(server->Start());
  EXPECT_NE(portOf(server->Addr()), 0);
  EXPECT_FALSE(server->Start());
}

TEST(ServerLifecycle, StopEndsRunningTunnelsAndTheListener) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
    Events events;
    auto server =
        startServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token", .IoThreads = threads}, &events);
    const std::string addr = server->Addr();
    auto client = TestSocket::connectTo(addr);
    client.send(connectHead("example.com:443"));
    EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
    // 200000 bytes keep data moving through the echo when `Stop` runs. If bytes are still queued,
    // `closedByPeer` consumes one of them and returns false, and `readAll` then collects the rest.
    // A cut tunnel shows as fewer bytes than were sent.
    client.send(std::string(200000, 'x'));
    EXPECT_FALSE(client.readSome().empty());

    server->Stop();
    EXPECT_TRUE(client.closedByPeer() || client.readAll().size() < 200000);
    // These are checked without `waitFor`, so `Stop` must have ended the tunnel, reported its
    // relay and closed the listener before it returns. The gateway's side only learns of the close
    // afterwards, hence the wait at the next check.
    EXPECT_EQ(server->ActiveConns(), 0);
    EXPECT_EQ(events.relaysDone(), 1);
    EXPECT_TRUE(refusesConnections(addr));
    EXPECT_TRUE(waitFor([&] { return gateway.finished() == 1; }));
    server->Stop();  // harmless twice
  }
}

// `Stop` is never called here. The token alone must close a connection that never sent a byte,
// take the listener down and bring the count to zero. `waitFor` is needed because these happen on
// server threads after `request_stop`.
TEST(ServerLifecycle, StopSignalStopsServing) {
  StopSource stop;
  auto server = NewServer({.GatewayAddr = "127.0.0.1:1"});
  ASSERT_TRUE(server->Start(stop.get_token()));
  const std::string addr = server->Addr();
  auto silent = TestSocket::connectTo(addr);
  // Accepting runs on a server thread, so the count is polled rather than read once.
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 1; }));

  stop.request_stop();
  EXPECT_TRUE(silent.closedByPeer());
  EXPECT_TRUE(waitFor([&] { return refusesConnections(addr); }));
  EXPECT_TRUE(waitFor([&] { return server->ActiveConns() == 0; }));
}

// A token that was stopped before `Start` does not make `Start` fail. The listener still has to go
// away soon after.
TEST(ServerLifecycle, StopBeforeStartLeavesNothingRunning) {
  StopSource stop;
  stop.request_stop();
  auto server = NewServer({.GatewayAddr = "127.0.0.1:1"});
  ASSERT_TRUE(server->Start(stop.get_token()));
  EXPECT_TRUE(waitFor([&] { return refusesConnections(server->Addr()); }));
}

// `Stop` is called from `OnRelayDone` on a relay thread of a two-thread server. It must not wait
// for its own thread. Closing the first client ends its relay, and that `Stop` then ends the
// second tunnel. The second relay's callback calls `Stop` again, so `stops` reaches 2.
TEST(ServerLifecycle, StopFromACallbackStopsWithoutWaitingOnItself) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  auto server = NewServer({.GatewayAddr = gateway.addr(), .GatewayToken = "token", .IoThreads = 2});
  std::atomic<int> stops{0};
  Server* self = server.get();
  server->OnRelayDone = [self, &stops] {
    self->Stop();
    ++stops;
  };
  ASSERT_TRUE(server->Start());
  const std::string addr = server->Addr();
  std::vector<TestSocket> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(TestSocket::connectTo(addr));
    clients.back().send(connectHead("example.com:443"));
    EXPECT_EQ(clients.back().readExactly(kReply200.size()), kReply200);
  }
  clients.front().close();  // its relay ends, the callback stops the server
  EXPECT_TRUE(clients.back().closedByPeer());
  EXPECT_TRUE(waitFor([&] { return stops == 2 && refusesConnections(addr); }));
  server.reset();  // joins the threads
}

// With a 100 ms idle limit and nothing sent after the 200 reply, the proxy must close the client
// on its own. It reports one finished relay and drops the count to zero. The gateway handler ends
// once its side is closed too.
TEST(ServerLifecycle, IdleTunnelIsClosedAndReported) {
  FakeGateway gateway(answerThenEcho("HTTP/1.1 200 OK\r\n\r\n"));
  Events events;
  auto server = startServer(
      {.GatewayAddr = gateway.addr(), .GatewayToken = "token", .IdleTimeout = std::chrono::milliseconds(100)},
      &events);
  auto client = TestSocket::connectTo(server->Addr());
  client.send(connectHead("example.com:443"));
  EXPECT_EQ(client.readExactly(kReply200.size()), kReply200);
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_TRUE(waitFor([&] { return events.relaysDone() == 1 && server->ActiveConns() == 0; }));
  EXPECT_TRUE(waitFor([&] { return gateway.finished() == 1; }));
}

}  // namespace
}  // namespace tarnwick::proxy
