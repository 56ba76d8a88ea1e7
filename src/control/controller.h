#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "api/client.h"
#include "api/records.h"
#include "common/error.h"
#include "common/joining_thread.h"
#include "common/stop_token.h"
#include "common/stoppable_condition.h"
#include "common/unique_fd.h"
#include "config/config.h"
#include "session/session.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tarnwick::control {

struct ControllerTestAccess;
class HandedListenerServer;

/// The control server of interactive mode: a plain-text HTTP server on
/// 127.0.0.1 that the sub-shell's functions call to connect, disconnect,
/// rotate and check the route, holding at most one current session, and two
/// background monitors (route recovery and byte budget).
///
/// Every request must carry the per-run secret in "X-Tarnwick-Secret"; any
/// other request gets 403 and has no effect.
///
///     auto controller = control::NewController(client, cfg);
///     Result<int> port = controller->Start();
///     ... run the shell with TARNWICK_CTRL=*port, TARNWICK_CTRL_SECRET=controller->Secret() ...
///     std::optional<api::SessionEndResponse> ended = controller->StopAndDisconnect();
class Controller {
 public:
  ~Controller();  ///< stops the server and monitors; a current session is left to its destructor
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  Controller(Controller&&) = delete;
  Controller& operator=(Controller&&) = delete;

  /// Loads the catalogue (a failure is ignored), listens on 127.0.0.1 and
  /// serves, and starts the monitors. Gives the control port, or the error
  /// "control server: <cause>". Call it once.
  Result<int> Start();
  /// Stops the server (waiting for requests under way, which give up their
  /// waits) and the monitors. The current session is left alone. Idempotent.
  void Stop();
  /// `Stop`, then ends the current session with the service. Gives its end
  /// record with the totals of the sessions that rotations (manual or
  /// automatic) replaced added, or none when there was no session or ending it failed.
  std::optional<api::SessionEndResponse> StopAndDisconnect();
  /// Makes the shell's network an isolated one: `opener` opens a listener there on a given
  /// port. The control server and every session's proxy then also listen there, on their
  /// own ports. Call before `Start`.
  void SetIsolatedListener(std::function<Result<UniqueFd>(int port)> opener);
  /// With `SetIsolatedListener`: each session's proxy also routes the connections that
  /// programs inside open without the proxy (see `session::StartOptions::IsolatedRoute`).
  void SetIsolatedRoute(std::function<Result<redirect::NamespaceListeners>()> route);
  /// The per-run secret: 64 lower-case hex characters.
  [[nodiscard]] const std::string& Secret() const { return secret_; }

 private:
  using SessionPtr = std::shared_ptr<session::Session>;
  friend std::unique_ptr<Controller> NewController(api::Client client, config::Config cfg);
  friend struct ControllerTestAccess;

  Controller(api::Client client, config::Config cfg);

  void loadCountries();
  void registerRoutes(httplib::Server& server);
  /// Serves the control server in the isolated network too; false when it cannot.
  Status serveInside();
  void serve();

  // /connect, /disconnect, /rotate and the session hooks (connect_endpoints.cpp).
  void httpConnect(const httplib::Request& req, httplib::Response& res);
  void httpDisconnect(const httplib::Request& req, httplib::Response& res);
  void httpRotate(const httplib::Request& req, httplib::Response& res);
  /// Points the session's three proxy hooks at the controller.
  void wireUpstreamCallback(session::Session& session);
  /// The catalogue's name of a country code, or the code itself.
  [[nodiscard]] std::string countryName(const std::string& code) const;
  /// Clears `connecting_` when a /connect ends, whichever way it ends.
  struct ConnectingGuard {
    Controller& controller;
    ~ConnectingGuard();
  };
  /// Makes `fresh` current; the session it replaces is ended outside the lock.
  /// False (and `fresh` ended) when the controller has stopped meanwhile.
  bool makeCurrent(const SessionPtr& fresh);
  /// Under `mu_`: moves `noted`, when it is still the current session, onto
  /// the successor a rotation answered with. False when it is no longer current.
  bool swapToSuccessorLocked(const SessionPtr& noted, const api::SessionCreateResponse& answer);
  /// `swapToSuccessorLocked` under the lock, adding the replaced session's usage to the
  /// chain's totals; a successor nobody took is ended with the service.
  bool adoptSuccessor(const SessionPtr& noted, const api::SessionCreateResponse& answer);
  /// The exit-IP wait after a rotation: the override when set, else `fallback`.
  [[nodiscard]] std::chrono::milliseconds rotationExitIPWait(std::chrono::milliseconds fallback) const;

  // /healthcheck, /route-check, /rotate-and-wait and recovery (route_endpoints.cpp, monitors.cpp).
  void httpHealthCheck(const httplib::Request& req, httplib::Response& res);
  void httpRouteCheck(const httplib::Request& req, httplib::Response& res);
  void httpRotateAndWait(const httplib::Request& req, httplib::Response& res);
  /// Declares the route of `session` dead when it is still the current session.
  void markDead(session::Session& session, const std::string& reason);
  /// One automatic rotation of the current session; gives up before the
  /// service call when `context` has ended.
  void autoRotateWithContext(StopToken context);
  /// "ok <ip>" when healthy with a session, else "failed" (under `mu_`).
  [[nodiscard]] std::string rotationOutcomeLocked() const;
  /// Probes an unhealthy route every period; two good probes in a row make it healthy.
  void monitor(StopToken context);
  void monitorTick();
  /// Keeps the current proxy's byte budget in step with the account every period.
  void balanceMonitor(StopToken context);
  void balanceTick();

  // /status, /countries, /balance (account_endpoints.cpp).
  void httpStatus(const httplib::Request& req, httplib::Response& res);
  void httpCountries(const httplib::Request& req, httplib::Response& res);
  void httpBalance(const httplib::Request& req, httplib::Response& res);

  /// Waits `period` or until `context` ends; false when it ended.
  bool sleepFor(StopToken context, std::chrono::milliseconds period);

  std::mutex mu_;    // the controller's one lock; G marks what it guards
  SessionPtr sess_;  // G; released outside the lock (its destructor waits for proxy threads)
  api::Client client_;
  config::Config cfg_;
  bool healthy_ = false;  // G
  int ctrlPort_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::function<Result<UniqueFd>(int port)> isolatedListener_;           // set before Start
  std::function<Result<redirect::NamespaceListeners>()> isolatedRoute_;  // set before Start
  std::unique_ptr<HandedListenerServer> insideServer_;                   // with an isolated listener
  std::thread insideServing_;
  std::atomic<bool> insideServingEnded_{false};
  StopSource cancel_;          // G; the background tasks' context
  bool stopped_ = false;       // G
  int successCount_ = 0;       // G
  std::string deadReason_;     // G
  bool autoRotating_ = false;  // G
  bool connecting_ = false;    // G; a /connect is under way
  int rotationWaiters_ = 0;    // G; /rotate-and-wait requests waiting for another's rotation
  std::map<std::string, std::string> validCountries_;  // written by Start before serving
  std::int64_t lastCheckedBytes_ = 0;                  // G
  bool needsRouteVerify_ = false;                      // G
  std::chrono::milliseconds connectTimeout_{0};

  std::string secret_;
  std::chrono::milliseconds monitorPeriod_;
  std::chrono::milliseconds balancePeriod_;
  std::string probeHost_;
  StoppableCondition rotationDone_;  // with mu_: autoRotating_ cleared
  std::thread serving_;
  std::atomic<bool> servingEnded_{false};
  JoiningThread monitorThread_;
  JoiningThread balanceThread_;
};

/// A controller with the client and configuration; nothing runs until `Start`.
std::unique_ptr<Controller> NewController(api::Client client, config::Config cfg);

}  // namespace tarnwick::control
