#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "common/error.h"
#include "common/stop_token.h"
#include "common/unique_fd.h"
#include "meter/meter.h"
#include "proxy/server.h"
#include "redirect/namespace_redirect.h"
#include "session/chain_totals.h"
#include "session/info.h"

namespace tarnwick::session {

/// How an owner wants its session started.
struct StartOptions {
  /// Passed to the proxy's `TrackRelays`.
  bool TrackRelays = false;
  /// How long to look for the exit IP when the service sent none; zero or less means 45 s.
  std::chrono::milliseconds ExitIPTimeout{0};
  /// "proxy", "run", or empty for the interactive control server.
  std::string Mode;
  /// Passed to the proxy's `ByteCap`: the most bytes the session may carry, 0 for no cap.
  std::int64_t ByteCap = 0;
  /// For a session whose owner runs its commands in an isolated network: opens a
  /// listener there on the proxy's port, which the proxy serves beside its own. Set, it
  /// also marks the session isolated.
  std::function<Result<UniqueFd>(int port)> IsolatedListener{};
  /// With `IsolatedListener`: routes the connections of programs inside that ignore the
  /// proxy variables through the proxy too (see `process::Isolation::route`). Where the
  /// kernel refuses, the session starts without it and says once why.
  std::function<Result<redirect::NamespaceListeners>()> IsolatedRoute{};
  /// Keeps a registry file. The routes that a proxy opens for the route names of its
  /// clients keep none: the process's one file belongs to the session they serve.
  bool Registered = true;
  /// Warm gateway connections to keep; unset: as TARNWICK_GATEWAY_SPARES says.
  std::optional<int> SpareConnections{};
  /// Threads serving the proxy's connections; unset: as TARNWICK_PROXY_THREADS says.
  std::optional<int> IoThreads{};
  /// The meter of several sessions together, which this session's meter counts into
  /// too, and against which its byte cap is weighed.
  std::shared_ptr<meter::Meter> PoolMeter{};
  /// Where the proxy sends connections that name a route in their user name (see
  /// `proxy::Server::Routes`); none refuses them.
  std::shared_ptr<proxy::RouteChooser> Routes{};
};

/// One live lease of an exit route: the service's session, its local proxy
/// on 127.0.0.1 and its registry file. Owned by the one who started it;
/// `Stop` ends all three.
class Session {
 public:
  using UpstreamDeadHook = std::function<void(const std::string& reason)>;
  using ExitIPHook = std::function<void(const std::string& ip)>;
  using RelayDoneHook = std::function<void()>;

  ~Session();  ///< stops the proxy if `Stop` was not called; does not end the service session
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string ID;
  std::string Country;
  std::string City;
  std::string Type;
  std::string Mode;
  bool Isolated = false;  ///< its owner's commands run in an isolated network
  bool Registered = true;  ///< keeps a registry file (see `StartOptions::Registered`)
  api::GatewayInfo Gateway;
  int Port = 0;
  std::chrono::system_clock::time_point StartTime;
  double BalanceUSD = 0;
  bool LowBalance = false;

  /// Cancels the proxy, ends the session with the service and removes the
  /// registry file whatever the service answered. Never call it from a hook.
  /// When the service could not end the session, a later call asks it again
  /// (the proxy and the file are already gone); once ended, a further call
  /// fails with "session already stopped". Not for two threads at once.
  Result<api::SessionEndResponse> Stop();

  proxy::Server& Proxy();
  /// "http://127.0.0.1:<Port>".
  [[nodiscard]] std::string ProxyURL() const;
  /// "socks5h://127.0.0.1:<Port>": the same proxy as SOCKS5, names resolved at the exit.
  [[nodiscard]] std::string SocksURL() const;
  [[nodiscard]] std::string GetExitIP() const;
  void SetExitIP(std::string ip);

  // Hooks may be set or replaced at any time; each proxy event reads the
  // current one. They run on the proxy's threads: keep them short.
  void SetOnUpstreamDead(UpstreamDeadHook hook);
  void SetOnExitIPUpdate(ExitIPHook hook);
  void SetOnRelayDone(RelayDoneHook hook);

  /// Moves the session onto the successor a rotation answered with: the proxy tunnels
  /// through the new gateway (and its route is healthy again), the id, gateway and exit
  /// IP (empty when the answer has none) are the answer's, and the registry file is
  /// written again. Port, meter, start time and caps stay; the figures of the session the
  /// rotation ended join the chain's. Not for two threads at once.
  void adoptSuccessor(const api::SessionCreateResponse& answer);

  /// The whole rotation chain's usage: `last` (what `Stop` returned for the current
  /// session) with the figures of every session a rotation ended before it. Not while a
  /// rotation is under way.
  [[nodiscard]] api::SessionEndResponse chainTotals(const api::SessionEndResponse& last) const {
    return earlier_.addedTo(last);
  }

  /// "session-<pid>.json".
  [[nodiscard]] std::string sessionFileName() const;
  /// Writes the registry file again (none once `Stop` has begun). Safe beside a rotation
  /// and beside `RecordRoutes` on other threads.
  [[nodiscard]] Status writeInfoFile() const;
  void removeInfoFile() const;
  /// Lists the routes that `current` gives in the registry file from now on, and writes
  /// it again. `current` is asked under the file's lock: of rewrites on several threads,
  /// the last one written holds the routes as they were last.
  void RecordRoutes(const std::function<std::vector<InfoRoute>()>& current);

  /// The session's byte counters, shared with its proxy.
  [[nodiscard]] const std::shared_ptr<meter::Meter>& Meter() const { return meter_; }

 private:
  friend Result<std::unique_ptr<Session>> startWithResponse(StopToken parent, const api::Client& client,
                                                            const api::SessionCreateResponse& answer,
                                                            int port, const StartOptions& options);
  Session(const api::Client& client, std::shared_ptr<meter::Meter> meter);

  struct ParentStop {
    StopSource* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  template <class Hook>
  using HookSlot = std::shared_ptr<const Hook>;

  void wireProxyCallbacks();
  template <class Hook>
  [[nodiscard]] HookSlot<Hook> currentHook(const HookSlot<Hook>& slot) const;
  /// Stops the proxy and waits for its threads.
  void stopProxy();

  api::Client client_;
  std::shared_ptr<meter::Meter> meter_;

  mutable std::mutex exitIPMu_;  // guards exitIP_
  std::string exitIP_;

  // Hooks are swapped under hooksMu_ and called after it is released.
  mutable std::mutex hooksMu_;
  HookSlot<UpstreamDeadHook> onUpstreamDead_;
  HookSlot<ExitIPHook> onExitIPUpdate_;
  HookSlot<RelayDoneHook> onRelayDone_;

  ChainTotals earlier_;  // the sessions rotations have ended

  // Held while the registry file is written, and while adoptSuccessor changes what it holds.
  mutable std::mutex infoMu_;
  std::vector<InfoRoute> routes_;  // guarded by infoMu_
  [[nodiscard]] Status writeInfoFileLocked() const;

  StopSource stop_;  // the session's own: stops the proxy
  std::unique_ptr<proxy::Server> proxy_;
  std::optional<StopCallback<ParentStop>> parentLink_;  // the owner's stop reaches stop_
  std::atomic<bool> stopped_{false};
  bool ended_ = false;  // the service has ended the session
};

/// Probes a loopback port (`port`, else any), creates the session with the
/// service and starts it (see `startWithResponse`). `parent` stopping stops the proxy.
Result<std::unique_ptr<Session>> Start(StopToken parent, const api::Client& client,
                                       const api::SessionCreateRequest& request, int port,
                                       const StartOptions& options = {});

/// The second half of `Start`, from a create answer already in hand.
Result<std::unique_ptr<Session>> startWithResponse(StopToken parent, const api::Client& client,
                                                   const api::SessionCreateResponse& answer, int port,
                                                   const StartOptions& options = {});

/// False for "localhost", "127.0.0.1" and "::1" hosts, true for anything else.
bool gatewayNeedsTLS(std::string_view endpoint);

/// The exit IP seen through the local proxy on `port`, or "".
std::string detectExitIP(int port);
/// `detectExitIP` every 2 s until it answers or `timeout` has passed; gives
/// up early (with "") once `stop` is requested.
std::string detectExitIPRetry(int port, std::chrono::milliseconds timeout, StopToken stop = {});

/// The IP-echo endpoints, in the order they are tried (settings with public defaults).
std::vector<std::string> ipEchoEndpoints();

}  // namespace tarnwick::session
