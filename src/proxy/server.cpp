#include "proxy/server.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>

#include "common/stop_token.h"
#include "proxy/accept_log.h"
#include "proxy/asio_compat.h"
#include "proxy/conn_io.h"
#include "proxy/connection.h"
#include "proxy/credentials.h"
#include "proxy/open_file_limit.h"
#include "proxy/socket_fd.h"
#include "proxy/tracked_relay.h"
#include "proxy/worker.h"

namespace tarnwick::proxy {

using asio::ip::tcp;

// Runs on each worker when the server stops.
struct StopWorker {
  Server* server;
  Worker* worker;
  void operator()() const { server->stopWorker(*worker); }
};

namespace {

// The owners of a server (the program's commands) handle these signals on
// threads of their own; the event loops never take them. SIGPIPE stays
// blocked for good: splicing into a connection the peer closed raises it.
void blockAsyncSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGPIPE, SIGWINCH, SIGUSR1, SIGUSR2}) {
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The server whose event loop runs on this thread, if any.
thread_local const Server* serverOfThisThread = nullptr;

void runWorker(const Server* server, Worker& worker) {
  serverOfThisThread = server;
  blockAsyncSignals();
  for (;;) {
    try {
      worker.ctx.run();
      return;
    } catch (...) {
      // A handler let an exception out; the loop carries on with the rest.
    }
  }
}

// A connection's coroutine ends by itself; an exception it let out ended
// only that connection, whose resources its frame has already released.
struct ConnectionDone {
  void operator()(const std::exception_ptr&) const {}
};

// Retrying at once cannot succeed while the process is out of descriptors
// or memory; a short pause keeps the loop from spinning and flooding the log.
bool outOfResources(const std::error_code& ec) {
  return ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM;
}

// A client that gave up while waiting in the queue, or a signal: the next
// one may well be fine.
bool connectionGaveUp(const std::error_code& ec) {
  return ec.value() == ECONNABORTED || ec.value() == EPROTO || ec.value() == EINTR;
}

Task<> pause(std::chrono::milliseconds period) {
  SteadyTimer timer(co_await asio::this_coro::executor, period);
  auto [ec] = co_await timer.async_wait(use_nothrow);
  (void)ec;
}

struct DropSpares {
  Worker* worker;
  void operator()() const { worker->spares->dropAll(); }
};

// The pool's share of each thread: connections stay on the thread that accepted them.
SpareSettings spareSettings(const ServerConfig& cfg, int threads) {
  const int cap = std::max(0, cfg.SpareConnections);
  return SpareSettings{
      .cap = (cap + threads - 1) / threads, .maxAge = cfg.SpareMaxAge, .dialTimeout = cfg.DialTimeout};
}

int familyOf(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return AF_INET;
  return local.ss_family;
}

void resetAndClose(int fd) {
  const linger reset{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

struct CutRelay {
  std::shared_ptr<TrackedRelay> relay;
  void operator()() const {
    if (relay->conn != nullptr) relay->conn->closeGateway();
  }
};

}  // namespace

Server::Server(ServerConfig cfg)
    : configuredPort_(cfg.Port),
      port_(cfg.Port),
      meter_(cfg.Meter ? std::move(cfg.Meter) : meter::New()),
      trackRelays_(cfg.TrackRelays),
      idleTimeout_(cfg.IdleTimeout),
      answerTimeout_(cfg.AnswerTimeout),
      dialTimeout_(cfg.DialTimeout),
      gateway_(std::make_shared<const Gateway>(
          Gateway{std::move(cfg.GatewayAddr), cfg.GatewayTLS, gatewayCredentials(cfg.GatewayToken)})),
      cap_(cfg.ByteCap),
      budget_(underCap(cfg.ByteBudget != 0 ? cfg.ByteBudget : -1)) {
  const int threads = cfg.IoThreads > 0 ? cfg.IoThreads : DefaultIoThreads();
  for (int i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    workers_.back()->spares.emplace(workers_.back()->ctx, spareSettings(cfg, threads), tls_, routeState_);
    workers_.back()->heads.emplace(workers_.back()->ctx.get_executor(), cfg.HeadTimeout);
  }
}

Server::~Server() {
  stopCallback_.reset();
  Stop();
}

int DefaultIoThreads() {
  const auto cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp((cores + 1) / 2, 2, 8);
}

std::unique_ptr<Server> NewServer(ServerConfig cfg) {
  return std::make_unique<Server>(std::move(cfg));
}

Status Server::Start(StopToken stop) {
  if (started_.exchange(true)) return fail("proxy server already started");
  RaiseOpenFileLimit();
  if (gatewaySnapshot()->tls) (void)tls_.get();  // load the trusted roots now, not on the event loop
  const std::string addr = Addr();
  Worker& first = *workers_.front();
  if (auto st = listenOnPort(); !st) return fail(st.error().wrap("listen on " + addr));

  asio::error_code ec;
  for (UniqueFd& added : addedFds_) {
    auto acceptor = std::make_unique<TcpAcceptor>(first.ctx);
    acceptor->assign(tcp::v4(), added.get(), ec);
    if (ec) return fail(Error(ec.message(), ec).wrap("listen on " + addr));
    (void)added.release();
    acceptor->non_blocking(true, ec);
    addedListeners_.push_back(std::move(acceptor));
  }
  addedFds_.clear();

  if (auto st = serveRedirectListeners(); !st) {
    for (auto& worker : workers_) worker->listener.reset();
    return fail(st.error().wrap("listen on " + addr));
  }

  for (auto& worker : workers_) worker->keepAlive.emplace(worker->ctx.get_executor());
  for (auto& worker : workers_)
    asio::co_spawn(worker->ctx, acceptLoop(*worker, &*worker->listener, false, true), ConnectionDone{});
  for (auto& added : addedListeners_)
    asio::co_spawn(first.ctx, acceptLoop(first, added.get(), false, false), ConnectionDone{});
  for (auto& redirected : redirectListeners_)
    asio::co_spawn(first.ctx, acceptLoop(first, redirected.get(), true, false), ConnectionDone{});
  for (auto& worker : workers_) worker->thread = std::thread(runWorker, this, std::ref(*worker));
  if (stop.stop_possible()) stopCallback_.emplace(stop, StopRequest{this});
  return {};
}

// The proxy's port: one listening socket, watched by every event loop
// through a descriptor of its own. A loop that is free takes the next
// connection and serves it itself, so no connection passes from one thread
// to another and none waits behind a busy loop while another is idle. (One
// listener per loop with SO_REUSEPORT would let the kernel deal connections
// out by their addresses, to busy loops too, and let another program of the
// same user join the port.) A loop that wakes to find the connection taken
// costs one failed accept.
Status Server::listenOnPort() {
  asio::error_code ec;
  if (configuredPort_ < 0 || configuredPort_ > 65535) ec = asio::error::invalid_argument;
  Worker& first = *workers_.front();
  TcpAcceptor& listener = first.listener.emplace(first.ctx);
  int fd = -1;
  if (!ec) fd = openStreamSocket(AF_INET, ec);
  if (fd >= 0) listener.assign(tcp::v4(), fd, ec);
  if (fd >= 0 && ec) ::close(fd);
  if (!ec) listener.set_option(TcpAcceptor::reuse_address(true), ec);
  if (!ec) {
    listener.bind(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(configuredPort_)), ec);
  }
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) listener.non_blocking(true, ec);
  if (!ec) port_ = listener.local_endpoint(ec).port();
  for (auto& worker : workers_) {
    if (ec || worker == workers_.front()) continue;
    const int copy = duplicateDescriptor(fd, ec);
    if (copy >= 0) worker->listener.emplace(worker->ctx).assign(tcp::v4(), copy, ec);
    if (copy >= 0 && ec) ::close(copy);
  }
  if (ec) {
    for (auto& worker : workers_) worker->listener.reset();
    return fail(Error(ec.message(), ec));
  }
  return {};
}

void Server::AddListener(UniqueFd listener) {
  addedFds_.push_back(std::move(listener));
}

void Server::Stop() {
  requestStop();
  // On one of the server's own threads (a callback) there is nothing to wait
  // on safely: the threads end by themselves and the destructor joins them.
  if (serverOfThisThread == this) return;
  std::lock_guard lock(joinMu_);
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void Server::requestStop() {
  if (stopRequested_.exchange(true)) return;
  for (auto& worker : workers_) asio::post(worker->ctx, StopWorker{this, worker.get()});
}

void Server::stopWorker(Worker& worker) {
  worker.stopped = true;
  asio::error_code ignored;
  if (worker.listener) worker.listener->close(ignored);
  if (&worker == workers_.front().get()) {
    for (auto& added : addedListeners_) added->close(ignored);
    for (auto& redirected : redirectListeners_) redirected->close(ignored);
    if (redirected_) redirected_->stopDns();
  }
  abortAll(worker);
  worker.spares->stop();
  worker.heads->stop();
  worker.keepAlive.reset();
}

// Waits until connections are waiting, then takes them one by one (at most
// a batch, so the loop's other connections get their turn). They are served
// on `worker`, the listener's own loop, when every loop watches the listener
// (the proxy's port); else handed to the loops in turn.
Task<> Server::acceptLoop(Worker& worker, TcpAcceptor* listener, bool redirected, bool servedHere) {
  constexpr int kBatch = 64;
  const int listenFd = listener->native_handle();
  for (;;) {
    auto [waitEc] = co_await listener->async_wait(TcpAcceptor::wait_read, use_nothrow);
    if (worker.stopped || !listener->is_open()) co_return;
    if (waitEc) logAcceptError(waitEc.message());
    for (int i = 0; i < kBatch; ++i) {
      std::error_code ec;
      const int fd = acceptStreamSocket(listenFd, ec);
      if (fd < 0) {
        if (wouldBlock(ec)) break;
        if (connectionGaveUp(ec)) continue;
        logAcceptError(ec.message());
        if (outOfResources(ec)) co_await pause(std::chrono::milliseconds(50));
        break;
      }
      serveAccepted(servedHere ? worker : nextWorker(), fd, redirected);
    }
  }
}

Worker& Server::nextWorker() {
  Worker& next = *workers_[nextWorker_];
  nextWorker_ = (nextWorker_ + 1) % workers_.size();
  return next;
}

void Server::serveAccepted(Worker& target, int fd, bool redirected) {
  std::string redirectTarget;
  if (redirected) {
    auto target = redirected_->targetOf(fd);
    if (!target) {
      resetAndClose(fd);
      return;
    }
    redirectTarget = std::move(*target);
  }
  TcpSocket socket(target.ctx);
  std::error_code ec;
  socket.assign(redirected && familyOf(fd) == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  if (redirected) {
    asio::co_spawn(target.ctx, handleRedirected(target, std::move(socket), std::move(redirectTarget)),
                   ConnectionDone{});
  } else {
    asio::co_spawn(target.ctx, handleConn(target, std::move(socket)), ConnectionDone{});
  }
}

void Server::AddRedirectListeners(std::unique_ptr<RedirectedTraffic> traffic) {
  redirected_ = std::move(traffic);
}

std::size_t Server::MappedNames() const {
  return redirected_ ? redirected_->mappedNames() : 0;
}

// On Start: the redirect listeners join the first worker's loop, and so does
// the DNS answering.
Status Server::serveRedirectListeners() {
  if (!redirected_) return {};
  Worker& first = *workers_.front();
  for (UniqueFd& fd : redirected_->takeListeners()) {
    if (!fd.valid()) continue;
    auto acceptor = std::make_unique<TcpAcceptor>(first.ctx);
    asio::error_code ec;
    acceptor->assign(familyOf(fd.get()) == AF_INET6 ? tcp::v6() : tcp::v4(), fd.get(), ec);
    if (!ec) acceptor->non_blocking(true, ec);
    if (ec) return fail(Error(ec.message(), ec));
    (void)fd.release();
    redirectListeners_.push_back(std::move(acceptor));
  }
  redirected_->startDns(first.ctx);
  return {};
}

std::shared_ptr<const Server::Gateway> Server::gatewaySnapshot() const {
  std::lock_guard lock(mu_);
  return gateway_;
}

void Server::SwapUpstream(const std::string& gatewayAddr, bool gatewayTLS, std::string_view token) {
  auto next = std::make_shared<const Gateway>(Gateway{gatewayAddr, gatewayTLS, gatewayCredentials(token)});
  {
    std::lock_guard lock(mu_);
    gateway_.swap(next);
  }
  routeState_.store(RouteHealthy);
  dropSpares();
}

void Server::SetRouteDead(bool closeTracked) {
  routeState_.store(RouteDead);
  dropSpares();
  if (closeTracked) closeTrackedConns();
}

void Server::SetRouteDepleted() {
  routeState_.store(RouteDepleted);
  dropSpares();
}
void Server::SetRouteRotating() {
  routeState_.store(RouteRotating);
  dropSpares();
}
void Server::SetRouteHealthy() {
  routeState_.store(RouteHealthy);
}
void Server::SetRouteState(std::int32_t state) {
  routeState_.store(state);
  if (state != RouteHealthy) dropSpares();
}
std::int32_t Server::RouteState() const {
  return routeState_.load();
}

void Server::SetBudget(std::int64_t bytes) {
  budget_.store(underCap(bytes));
}

// The budget as the cap allows it: the service's figure may be refreshed, but
// never beyond what the owner capped.
std::int64_t Server::underCap(std::int64_t budget) const {
  if (cap_ <= 0) return budget;
  return budget <= 0 ? cap_ : std::min(budget, cap_);
}

// Refuses the route as a spent balance does, and says so once.
void Server::stopAtCap() {
  SetRouteDepleted();
  if (capReached_.exchange(true)) return;
  closeTrackedConns();
  upstreamDeadWithReason("depleted");
}
std::int64_t Server::Budget() const {
  return budget_.load();
}

std::int64_t Server::BytesTotal() const {
  return meter_->BytesTotal();
}

int Server::ActiveConns() const {
  std::lock_guard lock(mu_);
  return activeConns_;
}

std::string Server::Addr() const {
  return fmt::format("127.0.0.1:{}", port_.load());
}

// Each pool lives on its own thread; the drop runs there as soon as the loop gets to it.
void Server::dropSpares() {
  for (auto& worker : workers_) asio::post(worker->ctx, DropSpares{worker.get()});
}

void Server::upstreamDeadWithReason(const std::string& reason) {
  if (OnUpstreamDead) OnUpstreamDead(reason);
}

void Server::trackConn(const std::shared_ptr<TrackedRelay>& relay) {
  if (!trackRelays_) return;
  std::lock_guard lock(trackedMu_);
  trackedConns_.insert(relay);
}

void Server::untrackConn(const std::shared_ptr<TrackedRelay>& relay) {
  if (!trackRelays_) return;
  std::lock_guard lock(trackedMu_);
  trackedConns_.erase(relay);
}

// The relays live on the workers' threads, so the cut is handed to each
// relay's own event loop; it runs there as soon as the loop gets to it.
void Server::closeTrackedConns() {
  std::lock_guard lock(trackedMu_);
  for (const auto& relay : trackedConns_) asio::post(relay->worker->ctx, CutRelay{relay});
  trackedConns_.clear();
}

RelayTracking::RelayTracking(Server& server, Connection& conn) : server_(server) {
  if (!server_.trackRelays_) return;
  relay_ = std::make_shared<TrackedRelay>(TrackedRelay{&conn.worker(), &conn});
  server_.trackConn(relay_);
}

RelayTracking::~RelayTracking() {
  if (!relay_) return;
  server_.untrackConn(relay_);
  relay_->conn = nullptr;
}

}  // namespace tarnwick::proxy
