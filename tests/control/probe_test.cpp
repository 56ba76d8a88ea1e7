/*
 * Drives probeProxy against a fake gateway that reads the CONNECT head and answers with a scripted
 * reply. It checks both the verdict and the exact request sent. A second test probes a port whose
 * listener has already closed.
 */
#include "control/probe.h"

#include <gtest/gtest.h>

#include "proxy/test_support.h"

namespace tarnwick::control {
namespace {

using proxy::testsupport::FakeGateway;
using proxy::testsupport::GatewayPeer;

// Takes the port after the last colon of the fake's address, so an address ending in ":5000" gives
// 5000.
int portOf(const FakeGateway& fake) { return std::stoi(fake.addr().substr(fake.addr().rfind(':') + 1)); }

TEST(ProbeProxy, SucceedsWhenTheFirstReadHolds200Anywhere) {
  struct Case {
    std::string answer;
    bool good;
  };
  // The second case passes because the first read only has to hold "200" somewhere, here in a
  // header after a 502 status. An empty reply fails.
  for (const Case& c : {Case{"HTTP/1.1 200 Connection established\r\n\r\n", true},
                        Case{"HTTP/1.1 502 Bad Gateway\r\nX-Note: 200\r\n\r\n", true},
                        Case{"HTTP/1.1 503 Service Unavailable\r\n\r\n", false}, Case{"", false}}) {
    FakeGateway proxy([&](FakeGateway& self, GatewayPeer& peer) {
      self.recordHead(peer.readHead());
      peer.send(c.answer);
      peer.shutdownWrite();
    });
    EXPECT_EQ(probeProxy(portOf(proxy), "probe.test"), c.good) << c.answer;
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_EQ(proxy.heads()[0], "CONNECT probe.test:443 HTTP/1.1\r\nHost: probe.test:443\r\n\r\n");
  }
}

TEST(ProbeProxy, FailsWhenNothingListens) {
  int port = 0;
  {
    // The fake is destroyed at the end of this block, so nothing listens on its port when the
    // probe runs.
    FakeGateway gone([](FakeGateway&, GatewayPeer&) {});
    port = portOf(gone);
  }
  EXPECT_FALSE(probeProxy(port, "probe.test"));
}

}  // namespace
}  // namespace tarnwick::control
