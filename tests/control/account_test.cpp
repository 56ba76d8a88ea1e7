// /status, /countries, /balance and the balance monitor.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <thread>

#include "control/control_fixture.h"
#include "display/format.h"

namespace tarnwick::control {

namespace {

using namespace std::chrono_literals;

// The tests run against the harness's controller and simulated service, where the account holds
// $10 and the fixture catalogue lists US, GB and DE.
class ControlAccountTest : public testsupport::ControlHarness {};

// Uptime is matched by a regex because it depends on the clock; believeDead changes the Health
// line to unhealthy.
TEST_F(ControlAccountTest, StatusShowsTheCurrentSession) {
  EXPECT_EQ(get("/status").body, "Not connected.\n");
  auto values = connect("US");
  const std::string body = get("/status").body;
  EXPECT_TRUE(std::regex_match(body, std::regex("  Country:  US\n  Exit IP:  " + values["TARNWICK_EXIT_IP"] +
                                                "\n  Health:   healthy\n  Uptime:   [0-9]+s\n")))
      << body;
  ControllerTestAccess::believeDead(*controller, "connection_failed");
  EXPECT_NE(get("/status").body.find("  Health:   unhealthy\n"), std::string::npos);
}

// The appended CH entry checks the column layout. Zürich gets the same padding as the six-letter
// London even though it has one more byte, so widths count characters. A city name longer than the
// column is printed whole, followed by one space. The country parameter takes lower case and
// aliases (uk gives GB), and an unknown code is echoed upper-cased.
TEST_F(ControlAccountTest, CountriesTableAndCities) {
  std::vector<api::Location> locations = testsupport::fixtureCatalogue().Locations.value();
  locations.push_back({"CH", "Schweiz", 1, 1,
                       std::vector<api::City>{{"Zürich", 1, 0}, {"Ciudad Autónoma de Buenos", 1, 1}}});
  service.setLocations({locations});
  struct Case {
    std::string country;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"",
       "  Code   Country              IPs\n"
       "  ────   ───────              ───\n"
       "  US     United States        3 res / 1 dc\n"
       "  GB     United Kingdom       2 res / 1 dc\n"
       "  DE     Germany              2 res / 0 dc\n"
       "  CH     Schweiz              1 res / 1 dc\n"},
      {"uk", "  Available cities in United Kingdom (GB):\n    London               2 res / 0 dc\n"},
      {"ch", "  Available cities in Schweiz (CH):\n    Zürich               1 res / 0 dc\n"
             "    Ciudad Autónoma de Buenos 1 res / 1 dc\n"},
      {"DE", "  No cities listed for DE\n"},
      {"zz", "  Unknown country: ZZ\n"},
  };
  for (const Case& c : cases) {
    testsupport::Reply reply = c.country.empty() ? get("/countries") : get("/countries", {{"country", c.country}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body) << c.country;
  }
}

TEST_F(ControlAccountTest, Balance) {
  EXPECT_EQ(get("/balance").body, "  Account: a@x.test\n  Balance: " + display::FormatBalance(10) +
                                      "\n  Rate:    $4.00/GB (residential) | $1.00/GB (datacenter)\n");
}

// Service paths under /v1/ answer 502; /countries and /balance both turn that into status 500 with
// the same fixed message.
TEST_F(ControlAccountTest, AnUnreachableServiceIsReported) {
  server.faults().add({sim::FaultKind::ServerError, "/v1/", 0ms, 502, 0});
  for (const char* path : {"/countries", "/balance"}) {
    testsupport::Reply reply = get(path);
    EXPECT_EQ(reply.status, 500) << path;
    EXPECT_EQ(reply.body, "ERROR Cannot reach Tarnwick. Check your connection.\n") << path;
  }
}

// A balance worth 1000 bytes at $4/GB.
constexpr double kThousandBytesUSD = 0.000004;

// At $4/GB a byte costs 4e-9 USD, so 0.000004 buys 1000 bytes. After the top-up to $10 the monitor
// must raise the budget to 10 / 4 × 1e9 = 2,500,000,000 bytes; the test polls with waitFor because
// the change arrives in the background.
TEST_F(ControlAccountTest, TheBalanceMonitorFollowsATopUp) {
  service.updateAccount({"a@x.test", kThousandBytesUSD, {}, {}});
  connect("US");
  EXPECT_EQ(ControllerTestAccess::proxyBudget(*controller), 1000);
  service.updateAccount({"a@x.test", 10.0, {}, {}});
  EXPECT_TRUE(testsupport::waitFor([&] { return ControllerTestAccess::proxyBudget(*controller) == 2'500'000'000; }));
}

// Once the 1000-byte budget is spent the proxy answers 402 and the route counts as dead by
// depletion. A later top-up must then leave the budget unchanged, the route still dead and the
// proxy still refusing.
TEST_F(ControlAccountTest, NotWhileTheRouteIsDeadByDepletion) {
  service.updateAccount({"a@x.test", kThousandBytesUSD, {}, {}});
  auto values = connect("US");
  const int proxyPort = std::stoi(values["TARNWICK_PORT"]);
  ASSERT_TRUE(testsupport::waitFor([&] { return echoThrough(proxyPort).find("402") != std::string::npos; }));
  EXPECT_EQ(get("/route-check").body, "dead depleted");
  const std::int64_t budget = ControllerTestAccess::proxyBudget(*controller);
  service.updateAccount({"a@x.test", 10.0, {}, {}});
  std::this_thread::sleep_for(300ms);  // many monitor periods
  EXPECT_EQ(ControllerTestAccess::proxyBudget(*controller), budget);
  EXPECT_EQ(get("/route-check").body, "dead depleted");
  EXPECT_NE(echoThrough(proxyPort).find("402"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::control
