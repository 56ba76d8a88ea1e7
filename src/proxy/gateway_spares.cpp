#include "proxy/gateway_spares.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "proxy/asio_compat.h"
#include "proxy/conn_io.h"
#include "proxy/gateway_dial.h"
#include "proxy/route_state.h"

namespace tarnwick::proxy {
namespace {

// A spare's coroutines end by themselves; an exception ends only that one.
struct SpareTaskDone {
  void operator()(const std::exception_ptr&) const {}
};

void closeConn(std::unique_ptr<Conn>& conn) {
  if (conn) conn->close();
  conn.reset();
}

}  // namespace

bool idleConnectionFresh(Conn& conn) {
  if (!conn.socket().is_open()) return false;
  char byte = 0;
  const ssize_t peeked = ::recv(conn.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  if (peeked == 0 || conn.plainTcp()) return false;  // closed, or the gateway spoke unasked
  // Under TLS the bytes may be session tickets, which the TLS layer takes
  // for itself; anything it passes on, or an end, makes the spare unfit.
  std::error_code ec;
  const std::size_t got = conn.tls()->read_some(asio::buffer(&byte, 1), ec);
  return got == 0 && wouldBlock(ec);
}

GatewaySpares::GatewaySpares(asio::io_context& ctx, SpareSettings settings, TlsClientContext& tls,
                             const std::atomic<std::int32_t>& routeState)
    : ctx_(ctx),
      settings_(SpareSettings{std::clamp(settings.cap, 0, static_cast<int>(kMaxCap)), settings.maxAge,
                              settings.dialTimeout}),
      tls_(tls),
      routeState_(routeState),
      sweepTimer_(ctx.get_executor()) {}

GatewaySpares::~GatewaySpares() {
  stop();
}

std::unique_ptr<Conn> GatewaySpares::take(const std::shared_ptr<const void>& identity, std::string_view addr,
                                          bool tls) {
  if (settings_.cap == 0 || stopped_) return nullptr;
  const auto now = Clock::now();
  if (target_.identity != identity) {
    dropAll();
    target_ = Target{identity, std::string(addr), tls};
  }
  noteOpening(now);
  std::unique_ptr<Conn> taken;
  while (!taken && !ready_.empty()) {
    Ready spare = std::move(ready_.front());
    ready_.erase(ready_.begin());
    const bool usable = spare.identity == identity && now - spare.since < settings_.maxAge &&
                        idleConnectionFresh(*spare.conn);
    if (usable)
      taken = std::move(spare.conn);
    else
      closeConn(spare.conn);
  }
  fill(now);
  return taken;
}

void GatewaySpares::dropAll() {
  for (auto& dial : dialing_) {
    dial->abandoned = true;
    if (dial->conn) dial->conn->close();
  }
  dialing_.clear();
  for (auto& spare : ready_) closeConn(spare.conn);
  ready_.clear();
  target_ = Target{};
  sweepTimer_.cancel();
}

void GatewaySpares::stop() {
  stopped_ = true;
  dropAll();
}

void GatewaySpares::noteOpening(Clock::time_point now) {
  openings_[nextOpening_] = now;
  nextOpening_ = (nextOpening_ + 1) % openings_.size();
}

std::size_t GatewaySpares::wanted(Clock::time_point now) const {
  const auto recent = std::count_if(openings_.begin(), openings_.end(), [&](Clock::time_point t) {
    return t != Clock::time_point{} && now - t < settings_.maxAge;
  });
  return std::min(static_cast<std::size_t>(recent), static_cast<std::size_t>(settings_.cap));
}

// Closes the spares that aged out or that the gateway closed while they waited.
void GatewaySpares::closeUnusable(Clock::time_point now) {
  std::erase_if(ready_, [&](Ready& spare) {
    if (now - spare.since < settings_.maxAge && idleConnectionFresh(*spare.conn)) return false;
    closeConn(spare.conn);
    return true;
  });
}

void GatewaySpares::fill(Clock::time_point now) {
  if (!target_.identity) return;
  const std::size_t want = wanted(now);
  while (dialsAllowed() && ready_.size() + dialing_.size() < want) {
    auto dial = std::make_shared<Dial>();
    dial->identity = target_.identity;
    dialing_.push_back(dial);
    asio::co_spawn(ctx_.get_executor(), dialSpare(std::move(dial), target_.addr, target_.tls),
                   SpareTaskDone{});
  }
  ensureSweep();
}

bool GatewaySpares::dialsAllowed() const {
  return !stopped_ && settings_.cap > 0 && routeState_.load() == RouteHealthy;
}

void GatewaySpares::ensureSweep() {
  if (sweeping_ || ready_.empty() || stopped_) return;
  sweeping_ = true;
  asio::co_spawn(ctx_.get_executor(), sweep(), SpareTaskDone{});
}

Task<> GatewaySpares::dialSpare(std::shared_ptr<Dial> dial, std::string addr, bool tls) {
  auto dialed = co_await dialGatewayWith(dial->conn, std::move(addr), tls,
                                         DialSettings{&tls_, settings_.dialTimeout, &dial->abandoned});
  // Dropped while dialling: the pool has forgotten it, and may be gone.
  if (dial->abandoned) {
    closeConn(dial->conn);
    co_return;
  }
  std::erase(dialing_, dial);
  if (!dialed || !dialsAllowed() || dial->identity != target_.identity) {
    closeConn(dial->conn);
    co_return;
  }
  ready_.push_back(Ready{std::move(dial->conn), std::move(dial->identity), Clock::now()});
  ensureSweep();
}

// Wakes when the oldest spare ages out, closes what is unusable and dials
// what demand still asks for; ends when no spare is left.
Task<> GatewaySpares::sweep() {
  while (!stopped_ && !ready_.empty()) {
    sweepTimer_.expires_at(ready_.front().since + settings_.maxAge);
    auto [ec] = co_await sweepTimer_.async_wait(use_nothrow);
    (void)ec;  // a cancel (drop, stop) is judged by the state below
    if (stopped_) break;
    const auto now = Clock::now();
    closeUnusable(now);
    if (!dialsAllowed()) continue;
    const std::size_t want = wanted(now);
    if (ready_.size() + dialing_.size() < want) fill(now);
  }
  sweeping_ = false;
}

}  // namespace tarnwick::proxy
