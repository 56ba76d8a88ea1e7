#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/stop_token.h"
#include "common/unique_fd.h"
#include "meter/meter.h"
#include "proxy/asio_compat.h"
#include "proxy/redirected_traffic.h"
#include "proxy/route_state.h"
#include "proxy/server_config.h"
#include "proxy/tls_client.h"

namespace tarnwick::proxy {

class Conn;
class Connection;
struct RequestHead;
struct Opening;
struct Worker;
struct HandedConnection;
struct RouteName;
struct RouteNameParse;
class RouteChooser;
struct TrackedRelay;

/// The local proxy of a session: listens on 127.0.0.1, answers CONNECT by
/// opening a tunnel through the gateway and forwards plain HTTP requests to
/// it with the gateway credentials added. Each new client connection is
/// first held against the route state and the byte budget.
///
/// Serving happens on threads of the server's own (see
/// `ServerConfig::IoThreads`): every client connection lives on one event
/// loop, with a coroutine of its own and two more for a relay's directions.
/// All public members are thread-safe, except that the callbacks are set
/// before `Start`.
///
///     auto server = proxy::NewServer({.Port = 0, .GatewayAddr = "127.0.0.1:9000",
///                                     .GatewayToken = token, .Meter = meter});
///     server->OnRelayDone = [] { ... };
///     if (auto st = server->Start(stopToken); !st) { ... st.error().text() ... }
///     ... connect programs to server->Addr() ...
///     server->Stop();  // or request stop on the token; the destructor stops too
class Server {
 public:
  explicit Server(ServerConfig cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Callbacks, each optional. They run on the event loop of the connection
  // that caused them, concurrently with other connections: keep them short,
  // never block in them, and never destroy the server from one.

  /// The route failed: "depleted", "auth_invalid" or "connection_failed".
  std::function<void(const std::string& reason)> OnUpstreamDead;
  /// The gateway reported the exit IP of a new tunnel (on every tunnel that reports one).
  std::function<void(const std::string& ip)> OnExitIPChanged;
  /// A CONNECT tunnel ended.
  std::function<void()> OnRelayDone;

  /// Where connections go that name a route in their proxy user name (see
  /// `parseRouteName`); unset, they are refused. A malformed route name is
  /// refused either way, never served by this server's own route. Set before
  /// `Start`; it must answer every choice before this server is destroyed.
  std::shared_ptr<RouteChooser> Routes;

  /// Serves a connection whose head another server read and whose route is
  /// this server's: through this server's gates, meter, budget and gateway.
  /// Thread-safe; a stopping server closes the connection.
  void ServeHanded(HandedConnection handed);

  /// Listens on `Addr()` and serves on the server's threads until `stop`
  /// is requested or `Stop` is called; returns at once. The error
  /// "listen on 127.0.0.1:<port>: <cause>" when it cannot listen. Raises the
  /// process's descriptor limit first (see `RaiseOpenFileLimit`).
  Status Start(StopToken stop = {});
  /// Serves `listener` (a listening TCP socket, such as one opened inside an isolated
  /// network) beside the server's own, through the same gates, meter and budget. Call
  /// before `Start`; the server closes it when it stops.
  void AddListener(UniqueFd listener);
  /// Also serves the redirected traffic of a confined command's network (see
  /// `redirect::namespaceTraffic`): each connection a program there opened to an
  /// outside address goes out as a CONNECT to where it was going (the name, for
  /// an address its DNS answering gave out), through the same gates, meter,
  /// budget and cap as a proxy client; a refused one is reset. The DNS is
  /// answered on the server's first thread. Call before `Start`; the server
  /// closes the listeners and stops the DNS answering when it stops.
  void AddRedirectListeners(std::unique_ptr<RedirectedTraffic> traffic);
  /// Names the DNS listeners have given an address to.
  [[nodiscard]] std::size_t MappedNames() const;

  /// Stops serving: closes the listener, ends every connection and relay,
  /// and waits for the server's threads. Called from a callback it only
  /// starts the stop (a thread cannot wait for itself). Idempotent; the
  /// destructor calls it.
  void Stop();

  /// Points new connections at another gateway and makes the route healthy.
  /// Open tunnels keep their gateway until they end.
  void SwapUpstream(const std::string& gatewayAddr, bool gatewayTLS, std::string_view token);

  /// Marks the route dead; with `closeTracked` also cuts every tracked relay.
  void SetRouteDead(bool closeTracked);
  void SetRouteDepleted();
  void SetRouteRotating();
  void SetRouteHealthy();
  void SetRouteState(std::int32_t state);
  [[nodiscard]] std::int32_t RouteState() const;

  /// The byte budget; 0 or less means no limit. With a byte cap the budget is never
  /// above it: a larger value (or none) stores the cap.
  void SetBudget(std::int64_t bytes);
  [[nodiscard]] std::int64_t Budget() const;
  /// The byte cap of the configuration; 0 or less means none.
  [[nodiscard]] std::int64_t ByteCap() const { return cap_; }
  /// True once the meter has reached the cap, which stops the route: new connections
  /// get the 402 reply and every tunnel is cut at its next write (tracked ones at once).
  /// Read from the meter too: the relay cuts its tunnel at the cap a moment before the
  /// route is marked, and whoever sees that cut must already find the cap reached.
  [[nodiscard]] bool CapReached() const { return capReached_.load() || overCap(meter_->CapTotal()); }

  /// The meter's total: bytes up plus bytes down.
  [[nodiscard]] std::int64_t BytesTotal() const;
  /// Client connections being served right now.
  [[nodiscard]] int ActiveConns() const;
  /// "127.0.0.1:<port>"; with port 0 the port the system chose once `Start` has listened.
  [[nodiscard]] std::string Addr() const;

 private:
  // The gateway in use: replaced as a whole, so a connection never pairs
  // the address of one gateway with the credentials of another.
  struct Gateway {
    std::string addr;
    bool tls = false;
    std::string auth;
  };
  struct StopRequest {
    Server* server;
    void operator()() const noexcept { server->requestStop(); }
  };
  friend struct StopWorker;
  friend struct ActiveConnGuard;
  friend class RelayTracking;

  void requestStop();
  void stopWorker(Worker& worker);
  void dropSpares();
  [[nodiscard]] std::shared_ptr<const Gateway> gatewaySnapshot() const;
  void upstreamDeadWithReason(const std::string& reason);
  [[nodiscard]] std::int64_t underCap(std::int64_t budget) const;
  [[nodiscard]] bool overCap(std::int64_t total) const { return cap_ > 0 && total >= cap_; }
  void stopAtCap();
  void trackConn(const std::shared_ptr<TrackedRelay>& relay);
  void untrackConn(const std::shared_ptr<TrackedRelay>& relay);
  void closeTrackedConns();

  Status listenOnPort();
  Task<> acceptLoop(Worker& worker, TcpAcceptor* listener, bool redirected, bool servedHere);
  Worker& nextWorker();
  void serveAccepted(Worker& target, int fd, bool redirected);
  Task<> handleRedirected(Worker& worker, TcpSocket socket, std::string target);
  Status serveRedirectListeners();
  Task<> handleConn(Worker& worker, TcpSocket socket);
  Task<> readOpening(Connection& conn, Opening& opening);
  Task<> readSocksOpening(Connection& conn, std::string bytes, Opening& opening);
  static std::string connectTarget(Connection& conn, RequestHead& head);
  Task<RouteNameParse> routeNameOf(Connection& conn, RequestHead& head, bool connect);
  Task<> handOver(Connection& conn, RouteName name, HandedConnection handed);
  Task<> handleHanded(Worker& worker, TcpSocket socket, HandedConnection handed);
  /// With `bodyLength`, the client's connection carries this one request and its body of
  /// that many bytes: nothing the client sends after it is passed on.
  Task<> handleHTTP(Connection& conn, RequestHead head, std::optional<std::int64_t> bodyLength = std::nullopt);
  Task<bool> setUpTunnel(Connection& conn, std::string target);
  /// setUpTunnel, then the relay to the tunnel's end.
  Task<> openTunnel(Connection& conn, std::string target);
  void endTunnel(Connection& conn);
  Task<bool> checkRouteState(Connection& conn);
  Task<bool> checkBudget(Connection& conn);
  Task<Result<std::shared_ptr<const Gateway>>> dialGateway(Connection& conn);
  Task<bool> dialAndSendConnect(Connection& conn, std::string target);
  Task<> relayTunnel(Connection& conn, std::optional<std::int64_t> upLimit = std::nullopt);

  const int configuredPort_;
  std::atomic<int> port_;
  const std::shared_ptr<meter::Meter> meter_;
  const bool trackRelays_;
  const std::chrono::milliseconds idleTimeout_;
  const std::chrono::milliseconds answerTimeout_;
  const std::chrono::milliseconds dialTimeout_;

  mutable std::mutex mu_;  // guards activeConns_ and gateway_
  int activeConns_ = 0;
  std::shared_ptr<const Gateway> gateway_;

  const std::int64_t cap_;
  std::atomic<std::int64_t> budget_;
  std::atomic<bool> capReached_{false};
  std::atomic<std::int32_t> routeState_{RouteHealthy};

  std::mutex trackedMu_;  // guards trackedConns_; never held with mu_
  std::unordered_set<std::shared_ptr<TrackedRelay>> trackedConns_;

  TlsClientContext tls_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<UniqueFd> addedFds_;                               // AddListener's, until Start
  std::vector<std::unique_ptr<TcpAcceptor>> addedListeners_;     // on the first worker
  std::unique_ptr<RedirectedTraffic> redirected_;                // AddRedirectListeners'
  std::vector<std::unique_ptr<TcpAcceptor>> redirectListeners_;  // on the first worker
  std::size_t nextWorker_ = 0;                                   // the first worker's round robin
  std::atomic<std::size_t> handedNext_{0};                       // ServeHanded's round robin
  std::atomic<bool> started_{false};
  std::atomic<bool> stopRequested_{false};
  std::mutex joinMu_;
  std::optional<StopCallback<StopRequest>> stopCallback_;
};

/// Builds a server from `cfg`; it neither listens nor dials until `Start`.
std::unique_ptr<Server> NewServer(ServerConfig cfg);

}  // namespace tarnwick::proxy
