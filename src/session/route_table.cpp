// The routes of a proxy's clients: opened on first use off the proxy's event
// loops, leased to the connections handed to them, ended when idle or at stop.
#include "session/route_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "api/api_error.h"
#include "display/format.h"
#include "proxy/server_config.h"

namespace tarnwick::session {
namespace {

using Clock = std::chrono::steady_clock;

// How often idle routes are looked for: a small part of the idle time, so a
// route ends close to it, within bounds that keep the thread quiet.
std::chrono::milliseconds reapPeriod(std::chrono::milliseconds idle) {
  // An idle time of 60 s gives 15 s. An idle time of 40 ms gives 10 ms, raised to 20 ms. An idle
  // time of 1 h gives 900 s, capped at 5 s.
  return std::clamp(idle / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(5000));
}

proxy::RouteChoice refused(std::string_view status, const std::string& text) {
  proxy::RouteChoice choice;
  choice.refusal = proxy::textReply(status, text);
  return choice;
}

proxy::RouteChoice openFailure(const Error& error, const std::string& key, const api::SessionCreateRequest& request) {
  // An error that is not an APIError means the service was never reached, so a transport failure
  // becomes a 502.
  const api::APIError* refusal = error.as<api::APIError>();
  if (refusal == nullptr)
    return refused("502 Bad Gateway", "Route " + key + " cannot open: the service cannot be reached.");
  if (refusal->IsInsufficientBalance())
    return refused("402 Payment Required", "Route " + key + " cannot open: insufficient balance.");
  if (refusal->IsNoNodes())
    return refused("502 Bad Gateway",
                   fmt::format("Route {} cannot open: no {} nodes available in {}.", key, request.Type, request.Country));
  return refused("502 Bad Gateway", "Route " + key + " cannot open: " + refusal->UserMessage());
}

}  // namespace

// An entry enters the map as Opening and either becomes Open or is erased when opening fails.
struct RouteTable::Entry {
  enum class State { Opening, Open };

  proxy::RouteName name;
  std::string key;
  State state = State::Opening;
  std::vector<Done> waiters;         // while opening
  std::unique_ptr<Session> session;  // once open
  std::string sessionID;             // once open: the session's, read without useMu
  Clock::time_point since;           // when that session began
  Clock::time_point lastUsed = Clock::now();
  int leases = 0;                    // connections being handed over, uses
  std::mutex useMu;                  // one use at a time
};

// Held through a shared_ptr that each Lease also keeps, so a Lease ending after the table is gone
// still has a live mutex and live counts.
struct RouteTable::Shared {
  mutable std::mutex mu;  // guards everything below and the entries' fields but useMu
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, std::shared_ptr<Entry>> routes;
  std::vector<RouteFigures> ended;
  std::shared_ptr<const std::function<void()>> onChange;
};

namespace {

// Held by a connection while it is handed to its route's server (counted
// under the table's lock before it is made).
class Lease {
 public:
  // The constructor does not count itself. Callers raise `leases` under the table's lock first, as
  // choose, open and withRoute do.
  Lease(std::shared_ptr<void> shared, std::mutex* mu, int* leases, Clock::time_point* lastUsed,
        std::shared_ptr<void> entry)
      : shared_(std::move(shared)), mu_(mu), leases_(leases), lastUsed_(lastUsed), entry_(std::move(entry)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // The destructor decrements `leases` and, unless untouched, restarts the idle clock, so a
  // route's idleness counts from when its last lease ended.
  ~Lease() {
    std::lock_guard lock(*mu_);
    --*leases_;
    if (touch_) *lastUsed_ = Clock::now();
  }
  void untouched() { touch_ = false; }

 private:
  std::shared_ptr<void> shared_;  // keeps the lock and the counts alive
  std::mutex* mu_;
  int* leases_;
  Clock::time_point* lastUsed_;
  std::shared_ptr<void> entry_;
  bool touch_ = true;
};


// A route's figures so far: the service's for the sessions its rotations ended.
RouteFigures figuresOf(const std::string& key, Session& session) {
  const api::SessionEndResponse replaced = session.chainTotals({});
  RouteFigures f;
  f.name = key;
  f.country = session.Country;
  f.city = session.City;
  f.type = session.Type;
  f.sessionID = session.ID;
  f.exitIP = session.GetExitIP();
  // The locally metered byte count, kept apart from the service's billed bytesTotal.
  f.bytesMeasured = session.Meter()->BytesTotal();
  f.durationSec = replaced.DurationSec;
  f.bytesTotal = replaced.BytesTotal;
  f.costUSD = replaced.CostUSD;
  return f;
}

}  // namespace

RouteTable::RouteTable(RouteTableOptions options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  // The reaper runs from construction on. Stop joins it.
  reaper_ = std::thread([this] { reapLoop(); });
}

RouteTable::~RouteTable() {
  Stop();
}

// The caller must already have counted this lease in entry->leases.
proxy::RouteChoice RouteTable::lease(const std::shared_ptr<Entry>& entry) {
  proxy::RouteChoice choice;
  choice.server = &entry->session->Proxy();
  choice.lease = std::make_shared<Lease>(shared_, &shared_->mu, &entry->leases, &entry->lastUsed, entry);
  return choice;
}

// `done` is called once: at once for a refusal or an open route, or later from open for a route
// still opening.
void RouteTable::choose(const proxy::RouteName& name, Done done) {
  const std::string key = name.key();
  if (options_.sameTypeOnly && !name.type.empty() && name.type != options_.place.Type) {
    done(refused("400 Bad Request", fmt::format("Route {} refused: with --max-spend every route keeps the proxy's "
                                                "IP type ({}).",
                                                key, options_.place.Type)));
    return;
  }
  std::shared_ptr<Entry> opening;
  {
    std::unique_lock lock(shared_->mu);
    // Every callback runs after the lock is released, so `done` may call back into the table.
    if (shared_->stopping) {
      lock.unlock();
      done(refused("503 Service Unavailable", "Route " + key + " refused: the proxy is stopping."));
      return;
    }
    if (auto found = shared_->routes.find(key); found != shared_->routes.end()) {
      const std::shared_ptr<Entry> entry = found->second;
      if (entry->state == Entry::State::Opening) {
        entry->waiters.push_back(std::move(done));
        return;
      }
      ++entry->leases;
      lock.unlock();
      done(lease(entry));
      return;
    }
    // The limit counts routes that are still opening as well as open ones.
    if (static_cast<int>(shared_->routes.size()) >= options_.maxRoutes) {
      lock.unlock();
      done(refused("503 Service Unavailable",
                   fmt::format("Route {} refused: {} routes are open already (--max-routes {}); a route ends "
                               "after {} without connections.",
                               key, options_.maxRoutes, options_.maxRoutes,
                               display::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(options_.idle).count()))));
      return;
    }
    opening = std::make_shared<Entry>();
    opening->name = name;
    opening->key = key;
    opening->waiters.push_back(std::move(done));
    // The entry goes into the map before opening, so concurrent requests for the same key queue as
    // waiters instead of opening a second session.
    shared_->routes.emplace(key, opening);
  }
  std::lock_guard openers(openersMu_);
  // The flag lets reapIdle join only threads that have finished.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  openers_.push_back({std::thread([this, opening, finished] {
                        open(opening);
                        finished->store(true);
                      }),
                      finished});
}

api::SessionCreateRequest RouteTable::requestFor(const proxy::RouteName& name) const {
  api::SessionCreateRequest request = options_.place;
  // With a place of DE/Berlin, a name asking for "fr" gives FR and no city. A name repeating "DE"
  // keeps Berlin unless it names a city of its own.
  if (!name.country.empty() && name.country != request.Country) {
    request.Country = name.country;
    request.City.clear();  // the proxy's city lies elsewhere
  }
  if (!name.city.empty()) request.City = name.city;
  if (!name.type.empty()) request.Type = name.type;
  if (!name.session.empty()) request.Sticky = true;
  return request;
}

void RouteTable::open(const std::shared_ptr<Entry>& entry) {
  StartOptions start = options_.start;
  // A route writes no registry file and keeps no spare connections. Start gets port 0, so the
  // system picks a port.
  start.Registered = false;
  start.SpareConnections = 0;
  const api::SessionCreateRequest request = requestFor(entry->name);
  Result<std::unique_ptr<Session>> started = Start(stop_.get_token(), options_.client, request, 0, start);
  std::optional<proxy::RouteChoice> refusal;
  if (!started) {
    refusal = openFailure(started.error(), entry->key, request);
  } else if ((*started)->GetExitIP().empty()) {
    (void)(*started)->Stop();
    refusal = refused("502 Bad Gateway", "Route " + entry->key + " cannot open: no working upstream. Try again.");
  } else if (options_.onRouteDead) {
    (*started)->SetOnUpstreamDead(options_.onRouteDead);
  }

  std::vector<Done> waiters;
  bool stopping = false;
  {
    std::lock_guard lock(shared_->mu);
    waiters = std::move(entry->waiters);
    stopping = shared_->stopping;
    // Each waiter receives a lease below, so the count rises by their number here, under the lock.
    if (!refusal && !stopping) {
      entry->session = std::move(*started);
      entry->state = Entry::State::Open;
      entry->sessionID = entry->session->ID;
      entry->since = Clock::now();
      entry->lastUsed = entry->since;
      entry->leases += static_cast<int>(waiters.size());
    } else if (!stopping) {
      shared_->routes.erase(entry->key);
    }
  }
  // Stop skips entries it saw still Opening, so a session that opened during stopping is ended and
  // recorded here.
  if (!refusal && stopping) {
    entry->session = std::move(*started);
    endRoute(entry);
    refusal = refused("503 Service Unavailable", "Route " + entry->key + " refused: the proxy is stopping.");
  }
  for (Done& done : waiters) {
    done(refusal ? *refusal : lease(entry));
  }
  // Observers hear only of routes that actually opened.
  if (!refusal) changed();
}

void RouteTable::changed() {
  // The callback is copied under the lock and run outside it. The one set by recordRoutesIn calls
  // Open(), which takes the same lock.
  std::shared_ptr<const std::function<void()>> onChange;
  {
    std::lock_guard lock(shared_->mu);
    onChange = shared_->onChange;
  }
  if (onChange) (*onChange)();
}

void RouteTable::SetOnChange(std::function<void()> onChange) {
  auto slot = onChange ? std::make_shared<const std::function<void()>>(std::move(onChange)) : nullptr;
  std::lock_guard lock(shared_->mu);
  // After Stop, no new callback is installed.
  if (!shared_->stopping) shared_->onChange = std::move(slot);
}

std::vector<RouteTable::OpenRoute> RouteTable::Open() const {
  std::lock_guard lock(shared_->mu);
  std::vector<OpenRoute> open;
  for (const auto& [key, entry] : shared_->routes) {
    if (entry->state == Entry::State::Open) open.push_back({key, entry->sessionID, entry->since});
  }
  return open;
}

void RouteTable::endRoute(const std::shared_ptr<Entry>& entry) {
  Session& session = *entry->session;
  RouteFigures figures;
  {
    std::lock_guard lock(shared_->mu);
    // Figures are taken before Stop. If the service's end call fails, these pre-stop totals stay,
    // and endedByService stays false.
    figures = figuresOf(entry->key, session);
  }
  Result<api::SessionEndResponse> ended = session.Stop();
  if (ended) {
    const api::SessionEndResponse chain = session.chainTotals(*ended);
    figures.endedByService = true;
    figures.durationSec = chain.DurationSec;
    figures.bytesTotal = chain.BytesTotal;
    figures.costUSD = chain.CostUSD;
    figures.balanceUSD = chain.BalanceUSD;
  }
  std::lock_guard lock(shared_->mu);
  shared_->ended.push_back(std::move(figures));
}

void RouteTable::reapLoop() {
  const auto period = reapPeriod(options_.idle);
  std::unique_lock lock(shared_->mu);
  while (!shared_->stopping) {
    // The wait ends early when Stop sets stopping and notifies. The lock is dropped while reaping
    // because reapIdle takes it itself.
    shared_->wake.wait_for(lock, period, [this] { return shared_->stopping; });
    if (shared_->stopping) return;
    lock.unlock();
    reapIdle();
    lock.lock();
  }
}

void RouteTable::reapIdle() {
  std::vector<std::shared_ptr<Entry>> idle;
  {
    std::lock_guard lock(shared_->mu);
    const auto now = Clock::now();
    for (auto it = shared_->routes.begin(); it != shared_->routes.end();) {
      Entry& entry = *it->second;
      if (entry.state == Entry::State::Open && entry.leases == 0) {
        // A lease-free route that still has live connections counts as used now.
        if (entry.session->Proxy().ActiveConns() > 0) {
          entry.lastUsed = now;
        } else if (now - entry.lastUsed >= options_.idle) {
          idle.push_back(it->second);
          // Routes are taken out under the lock but ended outside it, because ending a session
          // calls the service.
          it = shared_->routes.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  for (const auto& entry : idle) endRoute(entry);
  if (!idle.empty()) changed();

  std::lock_guard openers(openersMu_);
  // Finished opener threads are joined here, so they do not accumulate between stops.
  std::erase_if(openers_, [](Opener& opener) {
    if (!opener.done->load()) return false;
    opener.thread.join();
    return true;
  });
}

void RouteTable::Stop() {
  std::map<std::string, std::shared_ptr<Entry>> routes;
  {
    std::lock_guard lock(shared_->mu);
    // A second call returns at once, which also makes the destructor's call harmless after an
    // explicit Stop.
    if (shared_->stopping) return;
    shared_->stopping = true;
    // The change callback is dropped so nothing is reported after stopping.
    shared_->onChange.reset();
    routes = std::move(shared_->routes);
    shared_->routes.clear();
  }
  shared_->wake.notify_all();
  // The stop token reaches any Start still running in an opener, so the joins below do not wait
  // out a full open.
  stop_.request_stop();
  if (reaper_.joinable()) reaper_.join();
  std::vector<Opener> openers;
  {
    std::lock_guard lock(openersMu_);
    openers = std::move(openers_);
  }
  for (Opener& opener : openers) opener.thread.join();
  for (const auto& [key, entry] : routes) {
    // Entries still Opening are ended by their own open call.
    if (entry->state == Entry::State::Open) endRoute(entry);
  }
}

std::vector<RouteFigures> RouteTable::Figures() const {
  std::lock_guard lock(shared_->mu);
  std::vector<RouteFigures> all;
  for (const auto& [key, entry] : shared_->routes) {
    if (entry->state != Entry::State::Open) continue;
    all.push_back(figuresOf(key, *entry->session));
    all.back().open = true;
  }
  // Open routes come first, then ended ones in the order they ended.
  all.insert(all.end(), shared_->ended.begin(), shared_->ended.end());
  return all;
}

RouteTable::Use RouteTable::withRoute(const std::string& key, const std::function<void(Session&)>& use,
                                      Touch touch) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(shared_->mu);
    auto found = shared_->routes.find(key);
    if (found == shared_->routes.end() || found->second->state != Entry::State::Open) return Use::NoSuchRoute;
    entry = found->second;
    ++entry->leases;
  }
  // The lease keeps the reaper from ending the route while `use` runs.
  Lease held(shared_, &shared_->mu, &entry->leases, &entry->lastUsed, entry);
  // With Touch::No, the use does not restart the route's idle clock.
  if (touch == Touch::No) held.untouched();
  // A concurrent use gets Busy instead of waiting.
  std::unique_lock inUse(entry->useMu, std::try_to_lock);
  if (!inUse.owns_lock()) return Use::Busy;
  use(*entry->session);
  bool rotated = false;
  {
    std::lock_guard lock(shared_->mu);
    // A changed session ID after `use` means the route rotated, so its start time resets and
    // observers are told.
    if (entry->sessionID != entry->session->ID) {
      entry->sessionID = entry->session->ID;
      entry->since = Clock::now();
      rotated = true;
    }
  }
  if (rotated) changed();
  return Use::Done;
}

void recordRoutesIn(RouteTable& routes, Session& session) {
  // The callback holds references to both `routes` and `session`. Stop clears it.
  routes.SetOnChange([&routes, &session] {
    session.RecordRoutes([&routes] {
      std::vector<InfoRoute> listed;
      for (const RouteTable::OpenRoute& route : routes.Open()) listed.push_back({route.name, route.sessionID});
      return listed;
    });
  });
}

std::shared_ptr<RouteTable> newRouteTable(const api::Client& client, const api::SessionCreateRequest& place,
                                          const StartOptions& start, const RouteLimits& limits, bool spendCapped,
                                          std::function<void()> onCapReached) {
  StartOptions routeStart = start;
  routeStart.Routes = nullptr;
  routeStart.IsolatedListener = nullptr;  // a route serves only the connections handed to it
  routeStart.IsolatedRoute = nullptr;
  // A route carries a share of the proxy's connections: half its threads, so
  // that eight routes do not multiply them by eight.
  routeStart.IoThreads = std::max(2, proxy::DefaultIoThreads() / 2);
  const std::int64_t cap = start.ByteCap;
  const std::shared_ptr<meter::Meter> pool = start.PoolMeter;
  return std::make_shared<RouteTable>(RouteTableOptions{
      .client = client,
      .place = place,
      .start = routeStart,
      .maxRoutes = limits.maxRoutes,
      .idle = limits.idle,
      .sameTypeOnly = spendCapped,
      .onRouteDead = [cap, pool, onCapReached = std::move(onCapReached)](const std::string&) {
        // When a route's upstream dies, the cap is checked against the pooled meter. A cap of 0 or
        // no pool never triggers it.
        if (cap > 0 && pool && pool->BytesTotal() >= cap && onCapReached) onCapReached();
      }});
}

// Only duration, bytes and cost are summed; BalanceUSD stays the proxy's own.
api::SessionEndResponse withRoutes(api::SessionEndResponse own, const std::vector<RouteFigures>& routes) {
  for (const RouteFigures& route : routes) {
    own.DurationSec += route.durationSec;
    own.BytesTotal += route.bytesTotal;
    own.CostUSD += route.costUSD;
  }
  return own;
}

}  // namespace tarnwick::session
