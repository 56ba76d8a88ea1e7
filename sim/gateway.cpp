#include "sim/gateway.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "sim/gateway_asio.h"
#include "sim/gateway_http.h"
#include "sim/gateway_io.h"
#include "sim/gateway_target.h"
#include "sim/gateway_tunnel.h"

namespace tarnwick::sim {

using asio::ip::tcp;

namespace {

std::string refusal(int status, std::string_view reason, std::string_view body = {}) {
  return closingReply(status, reason, {}, body);
}

std::string proxyAuthRequired() {
  HeaderFields fields;
  fields.add("Proxy-Authenticate", "Basic realm=\"tarnwick\"");
  return closingReply(407, "Proxy Authentication Required", fields);
}

std::string routeDeadReply() {
  HeaderFields fields;
  fields.add("X-Route-Dead", "true");
  return closingReply(503, "Service Unavailable", fields);
}

std::string connectEstablished(const std::string& exitIP) {
  std::string reply = "HTTP/1.1 200 Connection Established\r\n";
  if (!exitIP.empty()) reply += "X-Exit-IP: " + exitIP + "\r\n";
  return reply + "\r\n";
}

bool wantsClose(const RequestHead& request) {
  const auto* connection = request.fields.find("Connection");
  bool close = connection && connection->find("close") != std::string::npos;
  return close || request.version != "HTTP/1.1";
}

bool hasBody(const RequestHead& request) {
  const auto* length = request.fields.find("Content-Length");
  return request.fields.find("Transfer-Encoding") || (length && *length != "0");
}

/// The echo endpoint's answer: the exit IP as plain text.
std::string echoReply(const RequestHead& request, const std::string& exitIP, bool keepAlive) {
  if (request.method != "GET" && request.method != "HEAD") return refusal(405, "Method Not Allowed");
  std::string body = exitIP + "\n";
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  if (!exitIP.empty()) reply += "X-Exit-IP: " + exitIP + "\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keepAlive) reply += "Connection: close\r\n";
  reply += "\r\n";
  if (request.method == "GET") reply += body;
  return reply;
}

/// The request head sent on to the target: origin-form target, no proxy
/// fields, one request per connection.
std::string forwardedRequestHead(const RequestHead& request, const ForwardTarget& target) {
  HeaderFields fields = request.fields;
  for (auto name : {"Proxy-Authorization", "Proxy-Connection", "Connection", "Keep-Alive"})
    fields.remove(name);
  if (!fields.find("Host")) fields.add("Host", target.hostAndPort);
  fields.add("Connection", "close");
  return request.method + " " + target.path + " " + request.version + "\r\n" + fields.format() + "\r\n";
}

/// The target's response head as sent to the client: with the exit IP and
/// "Connection: close" (except for a protocol switch, which keeps its fields).
std::string forwardedResponseHead(const ResponseHead& response, const std::string& exitIP) {
  HeaderFields fields = response.fields;
  if (response.status != 101) {
    for (auto name : {"Connection", "Keep-Alive", "Proxy-Connection"}) fields.remove(name);
    if (!exitIP.empty()) fields.add("X-Exit-IP", exitIP);
    fields.add("Connection", "close");
  }
  return response.version + " " + std::to_string(response.status) + " " + response.reason + "\r\n" +
         fields.format() + "\r\n";
}

}  // namespace

// A benchmark's gateway admits millions of tunnels: only the latest are kept.
constexpr std::size_t kConnectsKept = 4096;

struct Gateway::State {
  GatewayConfig config;
  std::shared_ptr<const GatewaySessions> sessions;
  std::atomic<bool> routeDead{false};
  std::atomic<std::size_t> active{0};
  std::unordered_set<Tunnel*> tunnels;  // touched on the io thread only
  tcp::endpoint listening;              // the address served, fixed by start
  tcp::acceptor* acceptor = nullptr;    // the one accepting, if any; on the io thread only
  mutable std::mutex faultMu;           // guards fault
  GatewayFault fault;
  mutable std::mutex connectsMu;        // guards connects
  std::deque<std::string> connects;     // the latest CONNECT targets admitted, as the client wrote them
  std::mutex ioMu;                     // guards the existence of io for other threads
  std::optional<asio::io_context> io;  // after the members its handlers use
  // Keeps the io thread running while nothing is pending (no listener under the refuse fault).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::thread thread;

  /// Keeps a tunnel in `tunnels` while it relays.
  struct Registration {
    State& state;
    Tunnel& tunnel;
    Registration(State& s, Tunnel& t) : state(s), tunnel(t) { state.tunnels.insert(&tunnel); }
    ~Registration() { state.tunnels.erase(&tunnel); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
  };

  GatewayFault currentFault() const {
    std::lock_guard lock(faultMu);
    return fault;
  }

  /// Opens the listener on `listening` and starts accepting; on the io thread.
  Status listen() {
    std::error_code ec;
    tcp::acceptor opened(*io);
    opened.open(listening.protocol(), ec);
    if (!ec) opened.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) opened.bind(listening, ec);
    if (!ec) opened.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) listening = opened.local_endpoint(ec);
    if (ec)
      return fail(
          Error(ec.message(), ec)
              .wrap("listen on " + listening.address().to_string() + ":" + std::to_string(listening.port())));
    asio::co_spawn(*io, acceptLoop(std::move(opened)), asio::detached);
    return {};
  }

  /// Listens when `on` and it does not, stops listening when not `on`; on the io thread.
  Status setListening(bool on) {
    if (on == (acceptor != nullptr)) return {};
    if (on) return listen();
    std::error_code ignored;
    acceptor->close(ignored);
    acceptor = nullptr;
    return {};
  }

  asio::awaitable<void> acceptLoop(tcp::acceptor mine) {
    acceptor = &mine;
    struct Leave {
      State& state;
      tcp::acceptor* mine;
      ~Leave() {
        if (state.acceptor == mine) state.acceptor = nullptr;
      }
    } leave{*this, &mine};
    for (;;) {
      auto [ec, socket] = co_await mine.async_accept(nothrow);
      if (ec == asio::error::operation_aborted || !mine.is_open()) co_return;
      if (ec) {
        std::fprintf(stderr, "gateway: accept error: %s\n", ec.message().c_str());
        // Out of descriptors, most likely: give connections time to end.
        asio::steady_timer pause(mine.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(nothrow);
        continue;
      }
      asio::co_spawn(mine.get_executor(), serveClient(std::move(socket), currentFault()), asio::detached);
    }
  }

  asio::awaitable<void> serveClient(tcp::socket client, GatewayFault fault) {
    active.fetch_add(1);
    struct Leave {
      std::atomic<std::size_t>& active;
      ~Leave() { active.fetch_sub(1); }
    } leave{active};
    std::error_code ignored;
    client.set_option(tcp::no_delay(true), ignored);
    try {
      co_await handleClient(client, fault);
    } catch (const std::exception&) {
      // Out of memory and the like: this connection ends, the gateway serves on.
    }
  }

  asio::awaitable<void> handleClient(tcp::socket& client, GatewayFault fault) {
    if (fault.mode == GatewayFaultMode::silent) {
      co_await discardUntilClosed(client);
      co_return;
    }
    std::string buffer;
    auto headLength = co_await readHead(client, buffer, config.maxHeadBytes);
    if (!headLength) {
      if (headLength.error() == HeadError::tooLarge)
        co_await answerAndClose(client, refusal(431, "Request Header Fields Too Large"));
      co_return;
    }
    if (fault.mode == GatewayFaultMode::garbage || fault.mode == GatewayFaultMode::partialHead) {
      auto failed =
          co_await writeAll(client, fault.mode == GatewayFaultMode::garbage ? kGarbageAnswer : kPartialHead);
      if (!failed) co_await discardUntilClosed(client);
      co_return;
    }
    auto request = parseRequestHead(std::string_view(buffer).substr(0, *headLength));
    buffer.erase(0, *headLength);
    if (!request) {
      co_await answerAndClose(client, refusal(400, "Bad Request"));
      co_return;
    }
    auto session = authenticate(*request);
    auto refused = admission(session.get());
    if (!refused.empty()) {
      co_await answerAndClose(client, refused);
      co_return;
    }
    if (request->method == "CONNECT") {
      co_await handleConnect(client, *request, std::move(buffer), *session, fault);
    } else {
      co_await handleForward(client, *request, std::move(buffer), *session, fault);
    }
  }

  /// The live session whose token the request carries, or null.
  std::shared_ptr<GatewaySession> authenticate(const RequestHead& request) const {
    const auto* credentials = request.fields.find("Proxy-Authorization");
    auto token = credentials ? proxyToken(*credentials) : std::nullopt;
    return token ? sessions->lookup(*token) : nullptr;
  }

  /// The refusal for a request of this session, or "" when it may pass.
  std::string admission(const GatewaySession* session) const {
    if (!session) return proxyAuthRequired();
    if (routeDead.load() || session->routeDead()) return routeDeadReply();
    auto budget = session->byteBudget();
    if (budget >= 0 && session->bytesUsed() >= budget)
      return refusal(402, "Payment Required", "balance_depleted");
    return {};
  }

  // GCC 12 miscompiles a co_await inside a condition (the callee's parameters
  // arrive shifted), so every awaited result below is stored before it is tested.

  asio::awaitable<void> handleConnect(tcp::socket& client, const RequestHead& request, std::string early,
                                      GatewaySession& session, GatewayFault fault) {
    {
      std::lock_guard lock(connectsMu);
      connects.push_back(request.target);
      if (connects.size() > kConnectsKept) connects.pop_front();
    }
    auto target = parseConnectTarget(request.target, config.echoHost);
    if (!target) {
      co_await answerAndClose(client, refusal(target.error().status, target.error().reason));
      co_return;
    }
    auto exitIP = session.exitIP();
    if (target->kind == Target::Kind::echo) {
      auto failed = co_await writeAll(client, connectEstablished(exitIP));
      if (!failed) co_await serveEcho(client, std::move(early), session);
      co_return;
    }
    tcp::socket upstream(client.get_executor());
    auto dialError = co_await dial(upstream, {target->address, target->port}, config.dialTimeout);
    if (dialError) {
      co_await answerAndClose(client, refusal(502, "Bad Gateway"));
      co_return;
    }
    std::error_code ignored;
    upstream.set_option(tcp::no_delay(true), ignored);
    auto failed = co_await writeAll(client, connectEstablished(exitIP));
    if (failed) co_return;
    Tunnel tunnel(client, upstream, session, fault);
    Registration registration(*this, tunnel);
    if (routeDead.load()) co_return;  // switched while this tunnel was being set up
    bool sent = true;
    if (!early.empty()) sent = co_await tunnel.send(upstream, early);
    if (sent) co_await tunnel.run();
  }

  asio::awaitable<void> handleForward(tcp::socket& client, const RequestHead& request, std::string early,
                                      GatewaySession& session, GatewayFault fault) {
    auto target = parseForwardTarget(request.target, config.echoHost);
    if (!target) {
      co_await answerAndClose(client, refusal(target.error().status, target.error().reason));
      co_return;
    }
    auto exitIP = session.exitIP();
    if (target->target.kind == Target::Kind::echo) {
      auto reply = echoReply(request, exitIP, false);
      if (chargeSession(session, 0, reply.size())) co_await answerAndClose(client, reply);
      co_return;
    }
    tcp::socket upstream(client.get_executor());
    auto dialError =
        co_await dial(upstream, {target->target.address, target->target.port}, config.dialTimeout);
    if (dialError) {
      co_await answerAndClose(client, refusal(502, "Bad Gateway"));
      co_return;
    }
    std::error_code ignored;
    upstream.set_option(tcp::no_delay(true), ignored);
    Tunnel tunnel(client, upstream, session, fault);
    Registration registration(*this, tunnel);
    if (routeDead.load()) co_return;  // switched while this tunnel was being set up
    auto head = forwardedRequestHead(request, *target) + early;
    bool sent = co_await tunnel.send(upstream, head);
    if (!sent) co_return;
    using namespace asio::experimental::awaitable_operators;
    co_await (tunnel.pump(client, upstream) && forwardResponse(tunnel, exitIP));
  }

  /// Passes the target's response to the client with its head rewritten, then the rest as it comes.
  asio::awaitable<void> forwardResponse(Tunnel& tunnel, std::string exitIP) {
    std::string buffer;
    auto headLength = co_await readHead(tunnel.target(), buffer, config.maxHeadBytes);
    Result<ResponseHead> response = fail("no response head");
    if (headLength) response = parseResponseHead(std::string_view(buffer).substr(0, *headLength));
    if (!response) {
      co_await writeAll(tunnel.client(), refusal(502, "Bad Gateway"));
      tunnel.cut();
      co_return;
    }
    auto head = forwardedResponseHead(*response, exitIP) + buffer.substr(*headLength);
    bool sent = co_await tunnel.send(tunnel.client(), head);
    if (sent) co_await tunnel.pump(tunnel.target(), tunnel.client());
  }

  /// Answers HTTP requests inside a tunnel to the echo host until the client stops.
  asio::awaitable<void> serveEcho(tcp::socket& client, std::string buffer, GatewaySession& session) {
    for (;;) {
      auto headLength = co_await readHead(client, buffer, config.maxHeadBytes);
      if (!headLength) co_return;
      auto request = parseRequestHead(std::string_view(buffer).substr(0, *headLength));
      if (!request) co_return;
      buffer.erase(0, *headLength);
      bool keepAlive = !wantsClose(*request) && !hasBody(*request);
      auto reply = echoReply(*request, session.exitIP(), keepAlive);
      if (!chargeSession(session, *headLength, reply.size())) co_return;
      auto failed = co_await writeAll(client, reply);
      if (failed || !keepAlive) co_return;
    }
  }
};

Gateway::Gateway(GatewayConfig config, std::shared_ptr<const GatewaySessions> sessions)
    : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  state_->sessions = std::move(sessions);
  state_->io.emplace(1);
}

Gateway::~Gateway() {
  stop();
}

Result<std::string> Gateway::start() {
  auto& s = *state_;
  std::error_code ec;
  auto address = asio::ip::make_address(s.config.listenHost, ec);
  auto where = s.config.listenHost + ":" + std::to_string(s.config.listenPort);
  if (ec || !address.is_loopback()) return fail("listen on " + where + ": not a loopback address");
  s.listening = tcp::endpoint(address, s.config.listenPort);
  if (Status listening = s.listen(); !listening) return fail(listening.error());
  s.keepRunning.emplace(s.io->get_executor());
  s.thread = std::thread([&io = *s.io] {
    // splice(2) cannot be told not to raise SIGPIPE on a closed peer; blocked
    // on this thread, the signal stays pending and the call fails with EPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    io.run();
  });
  return s.listening.address().to_string() + ":" + std::to_string(s.listening.port());
}

void Gateway::stop() {
  auto& s = *state_;
  std::lock_guard lock(s.ioMu);
  if (!s.io) return;
  s.io->stop();
  if (s.thread.joinable()) s.thread.join();
  s.keepRunning.reset();
  s.io.reset();  // destroys the suspended connections, which closes their sockets
}

void Gateway::setRouteDead(bool dead) {
  auto& s = *state_;
  s.routeDead.store(dead);
  if (!dead) return;
  std::lock_guard lock(s.ioMu);
  if (!s.io) return;
  asio::post(*s.io, [&s] {
    for (auto* tunnel : s.tunnels) tunnel->cut();
  });
}

Status Gateway::setFault(GatewayFault fault) {
  auto& s = *state_;
  {
    std::lock_guard lock(s.faultMu);
    s.fault = fault;
  }
  std::lock_guard lock(s.ioMu);
  if (!s.io || !s.thread.joinable()) return fail("the gateway is not running");
  std::promise<Status> applied;
  auto done = applied.get_future();
  asio::post(*s.io, [&s, &applied, listen = fault.mode != GatewayFaultMode::refuse] {
    applied.set_value(s.setListening(listen));
  });
  return done.get();
}

GatewayFault Gateway::fault() const {
  return state_->currentFault();
}

bool Gateway::routeDead() const {
  return state_->routeDead.load();
}

std::size_t Gateway::activeConnections() const {
  return state_->active.load();
}

std::vector<std::string> Gateway::connectTargets() const {
  std::lock_guard lock(state_->connectsMu);
  return {state_->connects.begin(), state_->connects.end()};
}

}  // namespace tarnwick::sim
