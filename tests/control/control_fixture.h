#pragma once

// A controller started against the simulated service, with short periods,
// and a client that talks to it over HTTP with the per-run secret.

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/controller.h"
#include "control/secret.h"
#include "control/shell_eval.h"
#include "proxy/test_support.h"
#include "session/session_fixture.h"

namespace tarnwick::control {

/// Reaches into the controller where no request can: a route the controller
/// believes dead while its proxy still serves, and the proxy's byte budget.
struct ControllerTestAccess {
  static void believeDead(Controller& controller, const std::string& reason) {
    std::lock_guard lock(controller.mu_);
    controller.healthy_ = false;
    controller.deadReason_ = reason;
  }
  /// How many /rotate-and-wait requests wait for another one's rotation.
  static int rotationWaiters(Controller& controller) {
    std::lock_guard lock(controller.mu_);
    return controller.rotationWaiters_;
  }
  /// The current proxy's byte budget; -1 without a session.
  static std::int64_t proxyBudget(Controller& controller) {
    std::lock_guard lock(controller.mu_);
    return controller.sess_ ? controller.sess_->Proxy().Budget() : -1;
  }
};

namespace testsupport {

using proxy::testsupport::TestSocket;
using proxy::testsupport::waitFor;
using session::testsupport::EnvGuard;

struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
};

inline api::LocationsResponse fixtureCatalogue() {
  std::vector<api::Location> locations = {
      {"US", "United States", 3, 1, std::vector<api::City>{{"New York", 2, 1}}},
      {"GB", "United Kingdom", 2, 1, std::vector<api::City>{{"London", 2, 0}}},
      {"DE", "Germany", 2, 0, std::vector<api::City>{}},
  };
  return {locations};
}

/// The simulator with a fixed catalogue and a started controller.
class ControlHarness : public session::testsupport::SimHarness {
 protected:
  void SetUp() override {
    SimHarness::SetUp();
    service.setLocations(fixtureCatalogue());
    startController();
  }
  void TearDown() override {
    server.faults().clear();  // no request stays held while the controller stops
    if (controller) controller->StopAndDisconnect();
    SimHarness::TearDown();
  }

  void startController() {
    controller = NewController(client(), config::Default());
    Result<int> started = controller->Start();
    ASSERT_TRUE(started) << started.error().text();
    port = *started;
  }

  /// A request with the secret (or `secret` when given); "" for no header at all.
  Reply request(const std::string& method, const std::string& path, const httplib::Params& params = {},
                std::optional<std::string> secret = std::nullopt, const httplib::Headers& extra = {}) const {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(120, 0);
    httplib::Headers headers = extra;
    const std::string value = secret.value_or(controller->Secret());
    if (!value.empty()) headers.emplace(kSecretHeader, value);
    const std::string target =
        params.empty() ? path : path + "?" + httplib::detail::params_to_query_str(params);
    httplib::Result result = method == "POST"  ? http.Post(target, headers, "", "text/plain")
                             : method == "GET" ? http.Get(target, headers)
                                               : http.Delete(target, headers);
    if (!result) return {-1, httplib::to_string(result.error()), ""};
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }
  Reply get(const std::string& path, const httplib::Params& params = {}) const {
    return request("GET", path, params);
  }

  /// Connects to `country` and gives the reply's exported values.
  std::map<std::string, std::string> connect(const std::string& country) {
    Reply reply = get("/connect", {{"country", country}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return exportsOf(reply.body);
  }

  /// NAME -> value of the reply's "export NAME=value" lines, the value as the shell reads it.
  static std::map<std::string, std::string> exportsOf(const std::string& body) {
    std::string script;
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < body.size()) {
      std::size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      const std::string line = body.substr(start, end - start);
      start = end + 1;
      if (!line.starts_with("export ")) continue;
      names.push_back(line.substr(7, line.find('=') - 7));
    }
    // The shell takes out the marker lines and evaluates the rest, values with line breaks included.
    for (std::size_t from = 0; from < body.size();) {
      std::size_t end = body.find('\n', from);
      if (end == std::string::npos) end = body.size();
      const std::string line = body.substr(from, end - from);
      if (!line.starts_with("LOW_BALANCE=") && !line.starts_with("NO_OTHER_IPS=")) script += line + "\n";
      from = end + 1;
    }
    return evalInShell(script, names);
  }

  /// Sends bytes through the local proxy on `proxyPort` to the gateway's echo host; gives the body.
  static std::string echoThrough(int proxyPort) {
    TestSocket socket = TestSocket::connectTo("127.0.0.1:" + std::to_string(proxyPort));
    socket.send("CONNECT echo.tarnwick.test:80 HTTP/1.1\r\nHost: echo.tarnwick.test:80\r\n\r\n");
    socket.send("GET /ip HTTP/1.1\r\nHost: echo.tarnwick.test\r\nConnection: close\r\n\r\n");
    return socket.readAll();
  }

  /// Count of the simulator's sessions that are live.
  [[nodiscard]] int liveSessions() const {
    int live = 0;
    const api::Json state = service.snapshot();
    for (const auto& s : state["sessions"]) live += s["status"] == "active" ? 1 : 0;
    return live;
  }

  EnvGuard probeVar{"TARNWICK_PROBE_HOST", "echo.tarnwick.test"};
  EnvGuard monitorVar{"TARNWICK_MONITOR_PERIOD_MS", "20"};
  EnvGuard balanceVar{"TARNWICK_BALANCE_PERIOD_MS", "20"};
  EnvGuard exitIPVar{"TARNWICK_EXIT_IP_TIMEOUT_MS", "300"};
  std::unique_ptr<Controller> controller;
  int port = 0;
};

}  // namespace testsupport
}  // namespace tarnwick::control
