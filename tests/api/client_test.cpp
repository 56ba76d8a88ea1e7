/*
 * Tests api::Client against a local TestServer that records each request and answers with whatever
 * the test last set. The tests cover the fixed headers, which endpoints send the key, the method,
 * target and body of every call, and escaping. They also cover how refusals and undecodable
 * answers become errors, and transport failures with their stage and curl code. The last cases
 * check time limits, and show that only the connect report follows the proxy variables.
 * Route-health calls are preceded by an answer carrying "healthy".
 */
#include "api/client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "api/test_server.h"

namespace tarnwick::api {
namespace {

using testing::SeenRequest;
using testing::TestServer;

class ClientTest : public ::testing::Test {
 protected:
  // Each call builds a new client on the test server's URL, with "tw_key" unless told otherwise.
  Client client(std::string key = "tw_key") const { return New(server.url(), std::move(key)); }

  TestServer server;
};

// GetVersion sends no Authorization header although the client holds a key. "<absent>" is how the
// recorded request shows a missing header.
TEST_F(ClientTest, FixedHeadersOnEveryCall) {
  ASSERT_TRUE(client().GetVersion());
  SeenRequest seen = server.last();
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("User-Agent"), "tarnwick-cli/dev");
  EXPECT_EQ(seen.header("Authorization"), "<absent>");
  EXPECT_EQ(seen.body, "");

  // The client version is global, so it is put back to "dev" before the ASSERT, and a failure
  // cannot leave 1.4.2 for later tests.
  SetClientVersion("1.4.2");
  bool answered = client("tw_secret").GetAccount().has_value();
  SetClientVersion("dev");
  ASSERT_TRUE(answered);
  seen = server.last();
  EXPECT_EQ(seen.header("User-Agent"), "tarnwick-cli/1.4.2");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tw_secret");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
}

TEST_F(ClientTest, AuthenticatedCallWithEmptyKeyStillSendsBearer) {
  ASSERT_TRUE(client("").GetLocations());
  // The client sends "Bearer " and the server may trim the trailing blank.
  std::string value = server.last().header("Authorization");
  // Either form passes, because the server may trim the trailing blank.
  EXPECT_TRUE(value == "Bearer " || value == "Bearer") << value;
}

// One endpoint call: its trace name, the call itself, and the method, target and body the server
// should record.
struct RequestCase {
  const char* name;
  std::function<bool(const Client&)> call;
  const char* method;
  const char* target;
  const char* body;
};

// Empty fields are left out: a create without city or sticky has no such keys, and rotate and
// balance with an empty options struct build the same target as the call without one. JSON keys
// come out in sorted order, as in the verify body.
TEST_F(ClientTest, EachEndpointAsksTheRightRequest) {
  const std::vector<RequestCase> cases = {
      {"create, no city, not sticky", [](const Client& c) { return c.CreateSession({"US", "", "residential", false}).has_value(); },
       "POST", "/v1/sessions/create", R"({"country":"US","type":"residential"})"},
      {"create, city and sticky", [](const Client& c) { return c.CreateSession({"DE", "Berlin", "mix", true}).has_value(); },
       "POST", "/v1/sessions/create", R"({"country":"DE","city":"Berlin","type":"mix","sticky":true})"},
      {"rotate without options", [](const Client& c) { return c.RotateSession("s1").has_value(); },
       "POST", "/v1/sessions/s1/rotate", ""},
      {"rotate with empty options", [](const Client& c) { return c.RotateSession("s1", RotateOptions{}).has_value(); },
       "POST", "/v1/sessions/s1/rotate", ""},
      {"rotate with both options", [](const Client& c) { return c.RotateSession("s1", RotateOptions{"mix", "on"}).has_value(); },
       "POST", "/v1/sessions/s1/rotate?iptype=mix&sticky=on", ""},
      {"rotate with sticky only", [](const Client& c) { return c.RotateSession("s1", RotateOptions{"", "off"}).has_value(); },
       "POST", "/v1/sessions/s1/rotate?sticky=off", ""},
      {"end", [](const Client& c) { return c.EndSession("s1").has_value(); }, "DELETE", "/v1/sessions/s1", ""},
      {"route health", [](const Client& c) { return c.GetSessionRouteHealth("s1").has_value(); },
       "GET", "/v1/sessions/s1/route-health?probe=0", ""},
      {"sessions", [](const Client& c) { return c.GetSessions().has_value(); }, "GET", "/v1/sessions", ""},
      {"balance, no query", [](const Client& c) { return c.GetBalance().has_value(); }, "GET", "/v1/account/balance", ""},
      {"balance, empty query", [](const Client& c) { return c.GetBalance(BalanceQuery{}).has_value(); },
       "GET", "/v1/account/balance", ""},
      {"balance, session only", [](const Client& c) { return c.GetBalance(BalanceQuery{"", "s1"}).has_value(); },
       "GET", "/v1/account/balance?session_id=s1", ""},
      {"balance, type and session", [](const Client& c) { return c.GetBalance(BalanceQuery{"datacenter", "s1"}).has_value(); },
       "GET", "/v1/account/balance?type=datacenter&session_id=s1", ""},
      {"balance, type only", [](const Client& c) { return c.GetBalance(BalanceQuery{"mix", ""}).has_value(); },
       "GET", "/v1/account/balance?type=mix", ""},
      {"account", [](const Client& c) { return c.GetAccount().has_value(); }, "GET", "/v1/account/info", ""},
      {"locations", [](const Client& c) { return c.GetLocations().has_value(); }, "GET", "/v1/locations", ""},
      {"send code", [](const Client& c) { return c.SendLoginCode("a@b.c").has_value(); },
       "POST", "/v1/auth/email", R"({"email":"a@b.c","source":"cli"})"},
      {"verify code", [](const Client& c) { return c.VerifyLoginCode("a@b.c", "123456", "ab12", "tw_01234567").has_value(); },
       "POST", "/v1/auth/email/verify",
       R"({"email":"a@b.c","key_hash":"ab12","key_prefix":"tw_01234567","otp":"123456","source":"cli"})"},
      {"version", [](const Client& c) { return c.GetVersion().has_value(); }, "GET", "/v1/version", ""},
  };
  // One answer serves every case, since {"healthy":true} decodes for all of these calls.
  server.answer(200, R"({"healthy":true})");
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call(client()));
    SeenRequest seen = server.last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.body, c.body);
  }
}

TEST_F(ClientTest, AuthenticationPerEndpoint) {
  Client c = client("tw_k");
  // authOf reads the latest request each time it is called, so it follows the calls below.
  auto authOf = [this] { return server.last().header("Authorization"); };
  ASSERT_TRUE(c.SendLoginCode("a@b.c"));
  EXPECT_EQ(authOf(), "<absent>");
  ASSERT_TRUE(c.VerifyLoginCode("a@b.c", "1", "h", "p"));
  EXPECT_EQ(authOf(), "<absent>");
  ASSERT_TRUE(c.EndSession("s"));
  EXPECT_EQ(authOf(), "Bearer tw_k");
  server.answer(200, R"({"healthy":true})");
  ASSERT_TRUE(c.GetSessionRouteHealth("s"));
  EXPECT_EQ(authOf(), "Bearer tw_k");
  // Route health sends no Content-Type, unlike the GetVersion call in the first test, but it keeps
  // the same User-Agent.
  EXPECT_EQ(server.last().header("Content-Type"), "<absent>");
  EXPECT_EQ(server.last().header("User-Agent"), "tarnwick-cli/dev");
}

// Unreserved characters pass through. In the path, "/", "?", "=", "#" and a space are
// percent-encoded, and ".." becomes %2E%2E. In the query a space becomes "+", as in "a b" giving
// a+b.
TEST_F(ClientTest, SessionIdsAndQueryValuesAreEscaped) {
  server.answer(200, R"({"healthy":true})");
  Client c = client();
  ASSERT_TRUE(c.RotateSession("sess_AB-12.x~9"));
  EXPECT_EQ(server.last().target, "/v1/sessions/sess_AB-12.x~9/rotate");
  ASSERT_TRUE(c.RotateSession("../account?x=1#f"));
  EXPECT_EQ(server.last().target, "/v1/sessions/..%2Faccount%3Fx%3D1%23f/rotate");
  ASSERT_TRUE(c.EndSession(".."));
  EXPECT_EQ(server.last().target, "/v1/sessions/%2E%2E");
  ASSERT_TRUE(c.GetSessionRouteHealth("a b/c"));
  EXPECT_EQ(server.last().target, "/v1/sessions/a%20b%2Fc/route-health?probe=0");
  ASSERT_TRUE(c.GetBalance(BalanceQuery{"mix&x=1", "s 1#"}));
  EXPECT_EQ(server.last().target, "/v1/account/balance?type=mix%26x%3D1&session_id=s+1%23");
  ASSERT_TRUE(c.RotateSession("s", RotateOptions{"a b", "o&n"}));
  EXPECT_EQ(server.last().target, "/v1/sessions/s/rotate?iptype=a+b&sticky=o%26n");
}

// An empty 200 body is not an error; it yields a default-initialised record.
TEST_F(ClientTest, EmptyBodyLeavesRecordAtZero) {
  server.answer(200, "");
  Result<BalanceResponse> balance = client().GetBalance();
  ASSERT_TRUE(balance) << balance.error().text();
  EXPECT_EQ(*balance, BalanceResponse{});
}

// One refusal: what the server answers, and what the error's text, user message, code and three
// flags should be.
struct RefusalCase {
  int status;
  const char* body;
  const char* contentType;
  const char* text;
  const char* userMessage;
  const char* code;
  bool auth, balance, noNodes;
};

// The cases pin down these rules. A body that is not JSON gives "API error: HTTP n" and the
// generic user message. A JSON message is used as both the text and the user message. Keys match
// regardless of case, as in Message and CODE. 401 and 403 count as authentication errors, but 407
// does not. A numeric code is ignored. Trailing text after the JSON drops both the message and the
// code.
TEST_F(ClientTest, RefusalsBecomeAPIErrors) {
  const char* html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  const RefusalCase cases[] = {
      {502, html, "text/html", "API error: HTTP 502", "Something went wrong. Try again.", "", false, false, false},
      {500, "", "text/plain", "API error: HTTP 500", "Something went wrong. Try again.", "", false, false, false},
      {401, R"({"message":"Invalid API key"})", "application/json", "Invalid API key", "Invalid API key", "", true, false, false},
      {403, "{}", "application/json", "API error: HTTP 403", "Something went wrong. Try again.", "", true, false, false},
      {407, "{}", "application/json", "API error: HTTP 407", "Something went wrong. Try again.", "", false, false, false},
      {400, R"({"message":"Bad country","code":"bad_country"})", "application/json", "Bad country", "Bad country",
       "bad_country", false, false, false},
      {402, R"({"Message":"Top up","CODE":"insufficient_balance"})", "application/json", "Top up", "Top up",
       "insufficient_balance", false, true, false},
      {503, R"({"code":"no_nodes_available","extra":[1,2]})", "application/json", "API error: HTTP 503",
       "Something went wrong. Try again.", "no_nodes_available", false, false, true},
      {409, R"({"message":"x","code":7})", "application/json", "x", "x", "", false, false, false},
      {404, R"({"message":"gone","code":"not_found"} trailing)", "application/json", "API error: HTTP 404",
       "Something went wrong. Try again.", "", false, false, false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.status);
    server.answer(c.status, c.body, c.contentType);
    Result<AccountResponse> answer = client().GetAccount();
    // ASSERT inside the loop ends the whole test at the first failing case.
    ASSERT_FALSE(answer);
    const APIError* refusal = answer.error().as<APIError>();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->StatusCode, c.status);
    EXPECT_EQ(refusal->Code, c.code);
    EXPECT_EQ(answer.error().text(), c.text);
    EXPECT_EQ(refusal->Error(), c.text);
    EXPECT_EQ(refusal->UserMessage(), c.userMessage);
    EXPECT_EQ(refusal->IsAuthError(), c.auth);
    EXPECT_EQ(refusal->IsInsufficientBalance(), c.balance);
    EXPECT_EQ(refusal->IsNoNodes(), c.noNodes);
  }
}

TEST_F(ClientTest, RouteHealthRefusalIsAnAPIErrorToo) {
  server.answer(404, R"({"message":"no such session","code":"not_found"})");
  Result<RouteHealthResponse> health = client().GetSessionRouteHealth("s");
  ASSERT_FALSE(health);
  ASSERT_NE(health.error().as<APIError>(), nullptr);
  EXPECT_EQ(health.error().as<APIError>()->Code, "not_found");
}

// Each body fails decoding in its own way: it is not JSON, has a wrong field type, is an array
// instead of an object, or is two values. None of them is an APIError.
TEST_F(ClientTest, UndecodableSuccessIsAParseError) {
  const char* bodies[] = {"<html>ok</html>", R"({"balance_usd":"lots"})", "[1,2]", R"({"email":"a"} {})"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    server.answer(200, body);
    Result<BalanceResponse> balance = client().GetBalance();
    ASSERT_FALSE(balance);
    EXPECT_EQ(balance.error().as<APIError>(), nullptr);
    EXPECT_EQ(balance.error().text().rfind("parse response: ", 0), 0u) << balance.error().text();
  }
}

// Route health reads the first JSON value and ignores the rest, where balance rejects a second
// value. An empty body fails here too, but without the "parse response" prefix.
TEST_F(ClientTest, RouteHealthReadsTheFirstValueOnly) {
  server.answer(200, "{\"healthy\":false,\"reason\":\"depleted\"}\n{\"ignored\":1}");
  Result<RouteHealthResponse> health = client().GetSessionRouteHealth("s");
  ASSERT_TRUE(health) << health.error().text();
  EXPECT_FALSE(health->Healthy);
  EXPECT_EQ(health->Reason, "depleted");

  server.answer(200, "");
  health = client().GetSessionRouteHealth("s");
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().as<APIError>(), nullptr);
  EXPECT_EQ(health.error().text().find("parse response"), std::string::npos);
}

// A port that was just free: connecting to it is refused.
std::string closedURL() {
  int port = 0;
  {
    TestServer probe;
    port = std::stoi(probe.url().substr(probe.url().rfind(':') + 1));
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

// Each stage has its own prefix: a refused connection gives "request failed: " with
// CURLE_COULDNT_CONNECT, a malformed URL gives "create request: ", and a file URL fails without an
// APIError. A route-health failure carries no "request failed" text.
TEST(ClientTransport, FailuresAreWrappedWithTheirStage) {
  Result<VersionResponse> refused = New(closedURL(), "").GetVersion();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().as<APIError>(), nullptr);
  EXPECT_EQ(refused.error().text().rfind("request failed: ", 0), 0u) << refused.error().text();
  EXPECT_EQ(refused.error().code(), std::error_code(CURLE_COULDNT_CONNECT, curlCategory()));

  Result<VersionResponse> badURL = New("http://[bad", "").GetVersion();
  ASSERT_FALSE(badURL);
  EXPECT_EQ(badURL.error().text().rfind("create request: ", 0), 0u) << badURL.error().text();

  Result<VersionResponse> otherScheme = New("file:///etc", "").GetVersion();
  ASSERT_FALSE(otherScheme);
  EXPECT_EQ(otherScheme.error().as<APIError>(), nullptr);

  Result<RouteHealthResponse> health = New(closedURL(), "k").GetSessionRouteHealth("s");
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().text().find("request failed"), std::string::npos) << health.error().text();
}

TEST(ClientTransport, SlowAnswersHitTheTimeLimit) {
  TestServer server;
  server.holdAnswers();
  // All three limits are 150 ms, so whichever one applies ends the held request quickly.
  ClientLimits limits{std::chrono::milliseconds(150), std::chrono::milliseconds(150), std::chrono::milliseconds(150)};
  Client client = New(server.url(), "k", limits);

  Result<BalanceResponse> balance = client.GetBalance();
  ASSERT_FALSE(balance);
  EXPECT_EQ(balance.error().text().rfind("request failed: ", 0), 0u) << balance.error().text();
  EXPECT_EQ(balance.error().code(), std::error_code(CURLE_OPERATION_TIMEDOUT, curlCategory()));

  Result<RouteHealthResponse> health = client.GetSessionRouteHealth("s");
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().code(), std::error_code(CURLE_OPERATION_TIMEDOUT, curlCategory()));

  // The report returns nothing and only has to come back. The held answers are released after the
  // calls.
  client.ReportSessionConnect("s", "US", "residential", true, 3, "");  // gives up quietly
  server.release();
}

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  // The old value is saved before the change. A null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable when there was none.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The name is kept as a pointer, so it must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ClientTransport, OnlyTheConnectReportFollowsTheProxyVariables) {
  TestServer service;
  TestServer proxy;
  ScopedEnv httpProxy("http_proxy", proxy.url().c_str());
  ScopedEnv allProxy("ALL_PROXY", proxy.url().c_str());
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  Client client = New(service.url(), "k");

  ASSERT_TRUE(client.GetVersion());
  ASSERT_TRUE(client.GetAccount());
  service.answer(200, R"({"healthy":true})");
  ASSERT_TRUE(client.GetSessionRouteHealth("s"));
  EXPECT_EQ(service.requests(), 3);
  EXPECT_EQ(proxy.requests(), 0);

  client.ReportSessionConnect("s1", "US", "residential", false, 45000, "no exit IP after timeout");
  EXPECT_EQ(service.requests(), 3);
  ASSERT_EQ(proxy.requests(), 1);
  SeenRequest seen = proxy.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, service.url() + "/v1/sessions/connect-report");
  EXPECT_EQ(seen.header("Authorization"), "Bearer k");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // The keys are in sorted order, and success is false.
  EXPECT_EQ(seen.body,
            R"({"connect_ms":45000,"country":"US","error":"no exit IP after timeout","ip_type":"residential",)"
            R"("session_id":"s1","success":false})");
}

// An empty error is left out of the body, and the 500 answer does not affect the report.
TEST_F(ClientTest, ConnectReportLeavesOutAnEmptyError) {
  server.answer(500, "<html></html>", "text/html");
  client().ReportSessionConnect("s1", "DE", "mix", true, 12, "");
  EXPECT_EQ(server.last().body, R"({"connect_ms":12,"country":"DE","ip_type":"mix","session_id":"s1","success":true})");
}

// The base URL is joined as given, so a trailing slash yields "//v1/version".
TEST_F(ClientTest, BaseURLIsUsedAsGiven) {
  ASSERT_TRUE(New(server.url() + "/", "").GetVersion());
  EXPECT_EQ(server.last().target, "//v1/version");
}

}  // namespace
}  // namespace tarnwick::api
