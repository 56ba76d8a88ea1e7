/*
 * Tests canConnect, a time-bounded TCP reachability check on a host:port endpoint, and
 * GatewayProbe, which checks an endpoint on a fixed period and calls its callback once the
 * endpoint stops answering. LoopbackPort supplies loopback endpoints on free ports, either
 * listening or only bound, so refused connections are predictable.
 */
#include "cli/gateway_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;

// A loopback socket bound to a port; listening or not.
struct LoopbackPort {
  explicit LoopbackPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one, which getsockname then reads back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A socket that is bound but not listening refuses connections while keeping its port
    // reserved.
    if (listening) ::listen(fd, 8);
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
  }
  ~LoopbackPort() { ::close(fd); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  int fd = -1;
  int port = 0;
};

TEST(CanConnect, OnlyAListeningEndpoint) {
  const LoopbackPort open(true);
  const LoopbackPort closed(false);
  EXPECT_TRUE(canConnect(open.endpoint(), 1s));
  // Host names are resolved: localhost reaches the same listener.
  EXPECT_TRUE(canConnect("localhost:" + std::to_string(open.port), 1s));
  // A closed port, a missing port, an empty port and the IPv6 loopback on the closed port all
  // fail.
  for (const std::string& endpoint : {closed.endpoint(), std::string("127.0.0.1"), std::string("no-port:"),
                                      std::string("[::1]:") + std::to_string(closed.port)}) {
    EXPECT_FALSE(canConnect(endpoint, 1s)) << endpoint;
  }
}

TEST(GatewayProbe, ReportsAGatewayThatIsGoneOnceAndOnlyThen) {
  std::promise<void> lost;
  int calls = 0;
  {
    const LoopbackPort open(true);
    // Checks every 20 ms for about 200 ms; the probe is destroyed at the end of the block, before
    // the port closes, so no loss may be reported.
    GatewayProbe healthy(open.endpoint(), 20ms, [&calls] { ++calls; });
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(calls, 0);

  const LoopbackPort closed(false);
  // After the first loss the probe has to stay quiet; a second call would also throw from
  // set_value on a promise that is already satisfied.
  GatewayProbe probe(closed.endpoint(), 20ms, [&] {
    ++calls;
    lost.set_value();
  });
  lost.get_future().wait();
  // Leaves several more 20 ms periods for a repeated report to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarnwick::cli
