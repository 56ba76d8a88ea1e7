/*
 * Tests the simulated service end to end: a SimService built from a JSON seed sits behind a
 * SimServer on a local port, and api::Client calls drive it over HTTP. The tests also read and
 * change the service directly, with findLiveByToken, addUsage, updateAccount and snapshot, to set
 * up state and confirm what the server did. The cases cover session create, rotate and end with
 * their byte budgets, refusals that depend on account state, login by emailed code, injected
 * server faults, and byte counting from several threads.
 */
#include "sim/service.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/client.h"
#include "auth/clientkey.h"
#include "sim/sim_server.h"

namespace tarnwick::sim {
namespace {

constexpr const char* kKey = "tw_a000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kEmptyKey = "tw_e000000000000000000000000000000000000000000000000000000000000000";

// US has residential nodes to rotate between, IS has one residential node, and NZ has none. The
// rates of $4 and $1 per GB set every budget figure checked below.
Seed testSeed() {
  Result<Seed> seed = parseSeed(R"({
    "gateway": "127.0.0.1:5999", "low_balance_usd": 1.0, "new_account_balance_usd": 2.0,
    "rates": {"residential_per_gb": 4.0, "datacenter_per_gb": 1.0},
    "accounts": [{"email": "a@x.test", "api_key": "tw_a000000000000000000000000000000000000000000000000000000000000000", "balance_usd": 10},
                 {"email": "e@x.test", "api_key": "tw_e000000000000000000000000000000000000000000000000000000000000000", "balance_usd": 0}],
    "locations": [{"country": "US", "residential_count": 3, "datacenter_count": 1},
                  {"country": "IS", "residential_count": 1},
                  {"country": "NZ"}]})");
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
  // returning void.
  EXPECT_TRUE(seed) << seed.error().text();
  return *seed;
}

class SimTest : public ::testing::Test {
 protected:
  // Port 0 lets the server pick a free port, and url() reports the one it chose.
  void SetUp() override { ASSERT_TRUE(server.start(0)); }

  api::Client client(std::string key = kKey) const { return api::New(server.url(), std::move(key)); }

  // Returns null when the error did not come from an API response, such as a transport failure.
  static const api::APIError* refusal(const Error& e) { return e.as<api::APIError>(); }

  // The service must be declared before the server, because members are built in declaration order
  // and the server is built around the service.
  SimService service{testSeed()};
  SimServer server{service};
};

TEST_F(SimTest, CreateRotateEndWithBudgetsAndFigures) {
  api::Client c = client();
  auto created = c.CreateSession({"US", "", "residential", false});
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->Gateway.Endpoint, "127.0.0.1:5999");
  // The budget is balance divided by rate: 10 / 4 = 2.5 GB = 2,500,000,000 bytes.
  EXPECT_EQ(created->ByteBudget, 2'500'000'000);  // $10 at $4/GB
  EXPECT_EQ(created->BalanceUSD, 10);
  EXPECT_FALSE(created->ExitIP.empty());
  ASSERT_NE(service.findLiveByToken(created->Gateway.Token), nullptr);

  // 100M + 400M = 500M bytes, which is 0.5 GB at $4, so $2 is charged and $8 is left.
  ASSERT_TRUE(service.addUsage(created->SessionID, 100'000'000, 400'000'000));  // half a gigabyte: $2
  auto balance = c.GetBalance(api::BalanceQuery{"", created->SessionID});
  ASSERT_TRUE(balance);
  EXPECT_DOUBLE_EQ(balance->BalanceUSD, 8);
  // Residential: 8 / 4 = 2 GB. Datacenter: 8 / 1 = 8 GB, which shows the budget follows the
  // queried kind.
  EXPECT_EQ(balance->ByteBudget, 2'000'000'000);
  EXPECT_EQ(c.GetBalance(api::BalanceQuery{"datacenter", ""})->ByteBudget, 8'000'000'000);

  auto rotated = c.RotateSession(created->SessionID, api::RotateOptions{});
  ASSERT_TRUE(rotated) << rotated.error().text();
  EXPECT_NE(rotated->SessionID, created->SessionID);
  EXPECT_NE(rotated->ExitIP, created->ExitIP);
  ASSERT_TRUE(rotated->PrevSession);
  // The old session is closed out with its bytes and cost, and its gateway token stops resolving.
  EXPECT_EQ(rotated->PrevSession->BytesTotal, 500'000'000);
  EXPECT_DOUBLE_EQ(rotated->PrevSession->CostUSD, 2);
  EXPECT_EQ(service.findLiveByToken(created->Gateway.Token), nullptr);
  EXPECT_NE(service.findLiveByToken(rotated->Gateway.Token), nullptr);

  auto sessions = c.GetSessions();
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  // Sessions are listed oldest first, so the rotated-away session comes before its live
  // replacement.
  EXPECT_EQ((*sessions)[0].Status, "ended");
  EXPECT_EQ((*sessions)[1].Status, "active");

  auto ended = c.EndSession(rotated->SessionID);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->SessionID, rotated->SessionID);
  // The replacement carried no usage, while the balance still reflects the $2 charged to the first
  // session.
  EXPECT_EQ(ended->BytesTotal, 0);
  EXPECT_DOUBLE_EQ(ended->BalanceUSD, 8);

  // Ending or rotating a session that has already ended, whether by rotation or by an explicit
  // end, reports not_found.
  for (const std::string& id : {created->SessionID, rotated->SessionID}) {
    auto again = c.EndSession(id);
    ASSERT_FALSE(again);
    ASSERT_NE(refusal(again.error()), nullptr);
    EXPECT_EQ(refusal(again.error())->Code, "not_found");
    EXPECT_EQ(refusal(c.RotateSession(id).error())->Code, "not_found");
  }
}

TEST_F(SimTest, RefusalsFollowTheState) {
  auto noKey = client("tw_unknown").GetBalance();
  ASSERT_FALSE(noKey);
  EXPECT_TRUE(refusal(noKey.error())->IsAuthError());

  // NZ was seeded with no node counts, so no node can serve it.
  auto nowhere = client().CreateSession({"NZ", "", "residential", false});
  EXPECT_TRUE(refusal(nowhere.error())->IsNoNodes());

  auto broke = client(kEmptyKey).CreateSession({"US", "", "residential", false});
  EXPECT_TRUE(refusal(broke.error())->IsInsufficientBalance());

  // IS has one residential node, so rotation has no other exit to move to and is refused without
  // ending the session.
  auto single = client().CreateSession({"IS", "", "residential", false});
  ASSERT_TRUE(single);
  auto rotated = client().RotateSession(single->SessionID);
  EXPECT_EQ(refusal(rotated.error())->Code, "no_alternatives");
  EXPECT_NE(service.findLiveByToken(single->Gateway.Token), nullptr);  // the session carries on

  // With the balance set to zero, the route health of the existing session reports depleted, and
  // new sessions are refused.
  service.updateAccount({"a@x.test", 0.0, std::nullopt, std::nullopt});
  auto health = client().GetSessionRouteHealth(single->SessionID);
  ASSERT_TRUE(health);
  EXPECT_FALSE(health->Healthy);
  EXPECT_EQ(health->Reason, "depleted");
  EXPECT_TRUE(refusal(client().CreateSession({"US", "", "residential", false}).error())->IsInsufficientBalance());
}

TEST_F(SimTest, VerifiedLoginMakesTheNewKeyTheAccounts) {
  api::Client anonymous = client("");
  Result<std::string> rawKey = auth::GenerateRawKey();
  ASSERT_TRUE(rawKey);
  const std::string hash = auth::HashClientKey(*rawKey);
  const std::string prefix = auth::KeyPrefix(*rawKey);

  ASSERT_TRUE(anonymous.SendLoginCode("a@x.test"));
  // The pending code is read from the service snapshot. The wrong code is picked so that it always
  // differs from the real one.
  std::string code = service.snapshot()["login_codes"]["a@x.test"];
  auto wrong = anonymous.VerifyLoginCode("a@x.test", code == "000000" ? "111111" : "000000", hash, prefix);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(refusal(wrong.error())->Code, "invalid_code");
  // A failed verification must not bind the new key to the account.
  EXPECT_FALSE(client(*rawKey).GetAccount());

  auto verified = anonymous.VerifyLoginCode("a@x.test", code, hash, prefix);
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(verified->Email, "a@x.test");
  auto account = client(*rawKey).GetAccount();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->Email, "a@x.test");
  EXPECT_EQ(account->BalanceUSD, 10);

  // Once a code has been verified, it cannot be verified again.
  auto reused = anonymous.VerifyLoginCode("a@x.test", code, hash, prefix);
  EXPECT_EQ(refusal(reused.error())->Code, "invalid_code");

  // A hash that is not of the key the client keeps does not make that key valid.
  Result<std::string> otherKey = auth::GenerateRawKey();
  ASSERT_TRUE(anonymous.SendLoginCode("new@x.test"));
  code = service.snapshot()["login_codes"]["new@x.test"];
  // The hash sent is of a different string, so verification succeeds but binds a hash that
  // otherKey does not produce.
  ASSERT_TRUE(anonymous.VerifyLoginCode("new@x.test", code, auth::HashClientKey(*otherKey + "x"), prefix));
  EXPECT_FALSE(client(*otherKey).GetAccount());
}

TEST_F(SimTest, FaultSwitches) {
  // The fault fields are kind, path prefix, delay, HTTP status and count. A count of 1 means the
  // fault fires on one request only.
  server.faults().add(Fault{FaultKind::ServerError, "/v1/version", {}, 502, 1});
  auto page = client().GetVersion();
  ASSERT_FALSE(page);
  EXPECT_EQ(refusal(page.error())->StatusCode, 502);
  EXPECT_EQ(page.error().text(), "API error: HTTP 502");
  EXPECT_TRUE(client().GetVersion());  // used up after one request

  // The /v1/ prefix also matches the locations path, and the Unauthorized kind is reported as an
  // auth error even though the status given is 502.
  server.faults().add(Fault{FaultKind::Unauthorized, "/v1/", {}, 502, 1});
  EXPECT_TRUE(refusal(client().GetLocations().error())->IsAuthError());

  // A count of 0 keeps the fault active until clear(). A 2-second delay against 100 ms client
  // limits makes the client fail at the transport level rather than with an API error.
  server.faults().add(Fault{FaultKind::Slow, "/v1/account/", std::chrono::milliseconds(2000), 502, 0});
  api::ClientLimits quick{std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
  auto slow = api::New(server.url(), kKey, quick).GetAccount();
  ASSERT_FALSE(slow);
  // rfind with position 0 checks that the message starts with this prefix.
  EXPECT_EQ(slow.error().text().rfind("request failed: ", 0), 0u);
  server.faults().clear();
  EXPECT_TRUE(client().GetAccount());
}

TEST(SimSessionsConcurrent, GatewayCountsBytesWhileTheServiceReads) {
  SimService service(testSeed());
  auto created = service.createSession("a@x.test", {"US", "", "residential", false});
  ASSERT_TRUE(created);
  const std::string token = created->Gateway.Token;
  std::vector<std::thread> carriers;
  for (int t = 0; t < 4; ++t) {
    // Four threads each add 1000 + 3000 bytes 500 times, while the main thread reads balances and
    // session lists at the same time.
    carriers.emplace_back([&service, &token] {
      for (int i = 0; i < 500; ++i) {
        if (auto live = service.findLiveByToken(token)) live->addBytes(1000, 3000);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    (void)service.balance("a@x.test", "", created->SessionID);
    (void)service.sessions("a@x.test");
  }
  for (auto& t : carriers) t.join();
  auto live = service.findLiveByToken(token);
  ASSERT_NE(live, nullptr);
  // 4 × 500 × 4000 = 8,000,000 bytes; any lost update would make this figure smaller.
  EXPECT_EQ(live->bytesUsed(), 4 * 500 * 4000);
  auto ended = service.endSession("a@x.test", created->SessionID);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->BytesTotal, 4 * 500 * 4000);
  // A handle taken before the session ended still sees that it has ended.
  EXPECT_TRUE(live->ended());
}

TEST(SimSessions, BudgetRunsOutAtTheBalance) {
  SimService service(testSeed());
  // At $4 per GB, $0.000004 buys 0.000004 / 4 × 10^9 = 1000 bytes.
  service.updateAccount({"a@x.test", 0.000004, std::nullopt, std::nullopt});  // 1000 bytes at $4/GB
  auto created = service.createSession("a@x.test", {"US", "", "residential", false});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ByteBudget, 1000);
  auto live = service.findLiveByToken(created->Gateway.Token);
  // 500 + 499 = 999 bytes is still under the budget. One more byte reaches 1000, and the call
  // returns false.
  EXPECT_TRUE(live->addBytes(500, 499));
  EXPECT_FALSE(live->addBytes(0, 1));
  service.updateAccount({"a@x.test", 1.0, std::nullopt, std::nullopt});  // topped up
  // After the top-up, the same live session has budget again, so its remaining budget follows the
  // current balance.
  EXPECT_TRUE(live->budgetLeft());
}

}  // namespace
}  // namespace tarnwick::sim
