#include "proxy/relay.h"

#include <gtest/gtest.h>

#include <csignal>

#include "proxy/asio_compat.h"
#include "proxy/test_support.h"

namespace tarnwick::proxy {
namespace {

using namespace testsupport;
using asio::ip::tcp;

// A relay between two loopback connections; the test drives the far ends
// (`user` where the programs sit, `upstream` where the gateway sits).
class RelayUnderTest {
 public:
  RelayUnderTest() : user(connectPair(clientSide)), upstream(connectPair(gatewaySide)) {}

  ~RelayUnderTest() {
    asio::post(ctx, [this] {
      clientSide.close();
      gatewaySide.close();
    });
    if (thread.joinable()) thread.join();
  }

  // Like the server, closes both connections once the relay returns.
  void start(std::chrono::milliseconds idle, std::int64_t cap = 0, std::optional<std::int64_t> upLimit = {}) {
    asio::co_spawn(ctx, relay(clientSide, gatewaySide, *meter, idle, cap, upLimit), [this](const std::exception_ptr&) {
      clientSide.close();
      gatewaySide.close();
      ended = true;
    });
    thread = std::thread([this] {
      // As on the server's threads: splice(2) into a closed socket raises SIGPIPE.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      ctx.run();
    });
  }

  /// Closes both connections on the relay's loop, as the server's stop does.
  void abortFromOutside() {
    asio::post(ctx, [this] {
      clientSide.close();
      gatewaySide.close();
    });
  }

  bool endsSoon() {
    return waitFor([this] { return ended.load(); });
  }

  asio::io_context ctx;
  std::shared_ptr<meter::Meter> meter = meter::New();
  Conn clientSide{TcpSocket(ctx)};
  Conn gatewaySide{TcpSocket(ctx)};
  TestSocket user;
  TestSocket upstream;
  std::atomic<bool> ended{false};
  std::thread thread;

 private:
  TestSocket connectPair(Conn& inner) {
    tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto outer = TestSocket::connectTo("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
    acceptor.accept(inner.socket());
    inner.prepareSocket();
    return outer;
  }
};

TEST(Relay, CarriesBothWaysCountsAndPassesHalfCloseOn) {
  RelayUnderTest r;
  r.start(10s);

  r.user.send("hello");
  EXPECT_EQ(r.upstream.readExactly(5), "hello");
  r.upstream.send("world!");
  EXPECT_EQ(r.user.readExactly(6), "world!");

  // The client is done sending; the answer still under way must get through.
  r.user.shutdownWrite();
  EXPECT_EQ(r.upstream.readAll(), "");
  r.upstream.send("late answer");
  EXPECT_EQ(r.user.readExactly(11), "late answer");
  EXPECT_FALSE(r.ended);

  r.upstream.shutdownWrite();
  EXPECT_EQ(r.user.readAll(), "");
  EXPECT_TRUE(r.endsSoon());
  EXPECT_EQ(r.meter->BytesUp(), 5);
  EXPECT_EQ(r.meter->BytesDown(), 17);
}

TEST(Relay, BufferedBytesGoFirstAndCount) {
  RelayUnderTest r;
  r.gatewaySide.buffered = "0123456789";
  r.clientSide.buffered = "early";
  r.upstream.send("later");  // already waiting on the socket when the relay starts
  r.start(10s);

  EXPECT_EQ(r.user.readExactly(15), "0123456789later");
  EXPECT_EQ(r.upstream.readExactly(5), "early");
  EXPECT_TRUE(waitFor([&] { return r.meter->BytesTotal() == 20; }));
}

TEST(Relay, AnUpLimitPassesThatManyBytesOfTheClientsAndNoHalfCloseWhileTheAnswerComes) {
  for (const std::string early : {"", "01"}) {
    RelayUnderTest r;
    r.clientSide.buffered = early;
    r.start(10s, 0, 5);
    r.user.send(std::string("01234").substr(early.size()) + "GET /next");
    EXPECT_EQ(r.upstream.readExactly(5), "01234") << early;
    r.upstream.send("answer");
    EXPECT_EQ(r.user.readExactly(6), "answer");
    EXPECT_FALSE(r.ended);
    r.upstream.shutdownWrite();
    EXPECT_EQ(r.upstream.readAll(), "") << "nothing past the limit, then the close";
    EXPECT_TRUE(r.endsSoon());
    EXPECT_EQ(r.meter->BytesUp(), 5);
  }
}

TEST(Relay, IdleTunnelIsClosedFromBothEnds) {
  RelayUnderTest r;
  r.start(50ms);
  EXPECT_TRUE(r.endsSoon());
  EXPECT_TRUE(r.user.closedByPeer());
  EXPECT_TRUE(r.upstream.closedByPeer());
}

TEST(Relay, DataInEitherDirectionKeepsTheTunnelOpen) {
  RelayUnderTest r;
  r.start(400ms);
  // A download that flows only from the gateway, slower than nothing but
  // far inside the idle period between pieces, for twice that period.
  for (int i = 0; i < 20; ++i) {
    r.upstream.send("x");
    EXPECT_EQ(r.user.readExactly(1), "x");
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_FALSE(r.ended);
}

TEST(Relay, EndsAtOnceWhenClosedFromOutsideMidTransfer) {
  RelayUnderTest r;
  r.start(10s);
  r.user.send(std::string(100000, 'a'));
  EXPECT_FALSE(r.upstream.readSome().empty());
  r.abortFromOutside();
  EXPECT_TRUE(r.endsSoon());
  EXPECT_TRUE(r.user.closedByPeer());
}

// A download far larger than the cap, all of it waiting at once: no read may
// carry the tunnel past the cap, however much the socket holds.
TEST(Relay, ByteCapStopsTheTunnelAtTheCapNotAReadLater) {
  constexpr std::int64_t kCap = 50'000;
  RelayUnderTest r;
  r.meter->AddUp(1'000);  // what the request already cost
  std::thread sender([&] { r.upstream.send(std::string(4 << 20, 'd')); });
  r.start(10s, kCap);

  const std::string received = r.user.readAll();
  EXPECT_TRUE(r.endsSoon());
  EXPECT_EQ(static_cast<std::int64_t>(received.size()), kCap - 1'000);
  EXPECT_EQ(r.meter->BytesTotal(), kCap);
  r.upstream.reset();
  sender.join();
}

TEST(Relay, VanishingClientEndsTheTunnel) {
  RelayUnderTest r;
  r.start(10s);
  r.user.send("GET");
  EXPECT_EQ(r.upstream.readExactly(3), "GET");
  r.user.reset();
  EXPECT_TRUE(r.endsSoon());
  EXPECT_TRUE(r.upstream.closedByPeer());
}

TEST(Relay, GatewayVanishingWhileTheClientSendsEndsTheTunnel) {
  RelayUnderTest r;
  r.start(10s);
  r.user.send("x");
  EXPECT_EQ(r.upstream.readExactly(1), "x");
  r.upstream.close();
  std::thread sender([&] {
    const std::string chunk(65536, 'u');
    for (int i = 0; i < 200 && !r.ended; ++i) r.user.send(chunk);
  });
  EXPECT_TRUE(r.endsSoon());
  sender.join();
}

TEST(Relay, VanishingGatewayEndsTheTunnel) {
  RelayUnderTest r;
  r.start(10s);
  r.upstream.send("partial");
  EXPECT_EQ(r.user.readExactly(7), "partial");
  r.upstream.reset();
  EXPECT_TRUE(r.endsSoon());
  EXPECT_TRUE(r.user.closedByPeer());
}

}  // namespace
}  // namespace tarnwick::proxy
