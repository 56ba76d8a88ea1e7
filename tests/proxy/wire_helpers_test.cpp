// Small helpers of the proxy's wire format: credentials, gateway addresses
// and the accept-error log line.

#include <gtest/gtest.h>

#include "proxy/accept_log.h"
#include "proxy/credentials.h"
#include "proxy/gateway_dial.h"

namespace tarnwick::proxy {
namespace {

// The three expected strings fix the exact output, and an empty token still gives a non-empty
// value.
TEST(GatewayCredentials, AreBase64OfUnderscoreColonToken) {
  EXPECT_EQ(gatewayCredentials("tok"), "Xzp0b2s=");
  EXPECT_EQ(gatewayCredentials(""), "Xzo=");
  EXPECT_EQ(gatewayCredentials("s3cret-token"), "XzysY7UdSEYzaR3fCO6=");
}

TEST(SplitHostPort, TakesAddressesApartLikeTheDialerDoes) {
  struct Case {
    std::string_view address;
    bool ok;
    std::string_view host, port;
  };
  // A bracketed IPv6 host comes back without its brackets. An unbracketed one is refused because
  // its last colon cannot be told from the others. A missing port or a missing closing bracket is
  // also refused.
  const Case cases[] = {
      {"gw.example.com:443", true, "gw.example.com", "443"},
      {"127.0.0.1:9000", true, "127.0.0.1", "9000"},
      {"[::1]:9000", true, "::1", "9000"},
      {"::1:9000", false, {}, {}},
      {"localhost", false, {}, {}},
      {"[::1]", false, {}, {}},
      {"[::1:9000", false, {}, {}},
  };
  for (const auto& c : cases) {
    const auto hp = splitHostPort(c.address);
    // ASSERT rather than EXPECT, so that a case with the wrong outcome stops before hp is
    // dereferenced.
    ASSERT_EQ(hp.has_value(), c.ok) << c.address;
    if (!c.ok) continue;
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
}

TEST(AcceptLog, LineBeginsWithLocalDateAndTime) {
  // tm_year counts from 1900 and tm_mon from zero, so a month of 0 must print as 01.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  // Each field is zero-padded to two digits, a space separates the time from the message, and the
  // line ends with a newline.
  EXPECT_EQ(logLine(t, "accept error: too many open files"),
            "2024/01/02 03:04:05 accept error: too many open files\n");
}

}  // namespace
}  // namespace tarnwick::proxy
