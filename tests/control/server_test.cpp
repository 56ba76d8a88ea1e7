// The control server's gate and routing: the per-run secret, exact paths.
#include <gtest/gtest.h>

#include "control/control_fixture.h"

namespace tarnwick::control {
namespace {

// Uses the harness unchanged, so every request here passes through the secret gate.
class ControlServerTest : public testsupport::ControlHarness {};

TEST_F(ControlServerTest, RequestsWithoutTheSecretAreRefusedAndChangeNothing) {
  connect("US");
  // Same length as the real secret but with a different first character, so only the value is
  // wrong, not the size.
  const std::string wrong = std::string(controller->Secret()).replace(0, 1, controller->Secret()[0] == 'a' ? "b" : "a");
  struct Case {
    const char* what;
    std::string secret;
    httplib::Headers extra;
  };
  const std::vector<Case> cases = {
      {"no secret", "", {}},
      {"wrong secret", wrong, {}},
      {"secret cut short", controller->Secret().substr(0, 63), {}},
      {"a web page's GET", "", {{"Origin", "https://evil.example"}}},
  };
  for (const Case& c : cases) {
    // The gate answers 403 before routing, so even an unknown path gets Forbidden rather than 404.
    for (const char* path : {"/connect?country=GB", "/disconnect", "/rotate", "/status", "/no-such-path"}) {
      testsupport::Reply reply = request("GET", path, {}, c.secret, c.extra);
      EXPECT_EQ(reply.status, 403) << c.what << " " << path;
      EXPECT_EQ(reply.body, "ERROR Forbidden.\n") << c.what << " " << path;
    }
    EXPECT_EQ(request("POST", "/rotate-and-wait", {}, c.secret, c.extra).status, 403) << c.what;
  }
  // After all the refused requests, the first session is still the only one and /status still
  // reports the US connection.
  EXPECT_EQ(liveSessions(), 1);
  EXPECT_EQ(service.snapshot()["sessions"].size(), 1u) << "no rotation, no new session";
  EXPECT_EQ(get("/status").body.substr(0, 18), "  Country:  US\n  E");
}

TEST_F(ControlServerTest, OnlyExactPathsAreRouted) {
  // A trailing slash, other letter case, an extra segment and the root all miss the routes.
  for (const char* path : {"/connect/", "/Connect", "/status/x", "/"}) {
    testsupport::Reply reply = get(path);
    EXPECT_EQ(reply.status, 404) << path;
  }
  // DELETE on /status is still served, and it reports not connected because this test never
  // connects.
  EXPECT_EQ(request("DELETE", "/status").body, "Not connected.\n") << "any method";
}

}  // namespace
}  // namespace tarnwick::control
