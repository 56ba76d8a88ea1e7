/*
 * Manages the simulator's proxy sessions under the service mutex mu_: opening, rotating, ending,
 * listing and probing them. It also provides test hooks that change a live session's usage, route
 * state, health verdict or rotation behaviour. Each session is a SessionRecord in sessions_, keyed
 * by id and holding a shared LiveSession, and idByToken_ maps gateway tokens to ids while the
 * session is live. Methods ending in Locked expect mu_ to be held already. Ended sessions stay in
 * sessions_ with their final cost so listings still show them, but every lookup that changes or
 * probes a session treats them as not found.
 */
#include "sim/service.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "sim/exit_nodes.h"
#include "sim/random_text.h"

namespace tarnwick::sim {
namespace {

// This is the cap on kept connect reports; the oldest report is dropped first.
constexpr std::size_t kMaxReports = 100;

Refusal sessionNotFound() { return {404, "Session not found", "not_found"}; }

Refusal noAlternatives(const std::string& country) {
  return {409, fmt::format("No other IPs available in {}.", country), "no_alternatives"};
}

// Produces UTC with whole seconds and a trailing Z. The 32-byte buffer comfortably holds the 20
// characters this format yields.
std::string rfc3339(SimService::Clock::time_point when) {
  std::time_t seconds = SimService::Clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// duration_cast truncates toward zero, so 1.9 s gives 1.
std::int64_t wholeSeconds(SimService::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

Answer<api::SessionCreateResponse> SimService::createSession(const std::string& email,
                                                             const api::SessionCreateRequest& request) {
  std::lock_guard lock(mu_);
  Account& account = accountLocked(email);
  if (auto ok = checkCanOpenLocked(account, request.Country, request.City, request.Type); !ok) {
    return tl::unexpected(ok.error());
  }
  std::int64_t nodes = exitNodeCount(seed_.Locations, request.Country, request.City, request.Type);
  // checkCanOpenLocked has already refused a node count of zero or less, so the modulo has a
  // positive divisor. The sequence spreads successive sessions over the nodes; for example,
  // sequence 7 with 3 nodes picks node 1.
  return openLocked(account, request.Country, request.City, request.Type,
                    static_cast<std::int64_t>(nextSequence_ % static_cast<std::uint64_t>(nodes)));
}

Answer<api::SessionCreateResponse> SimService::rotateSession(const std::string& email, const std::string& id,
                                                             const std::string& ipType) {
  std::lock_guard lock(mu_);
  auto found = ownedLiveSessionLocked(email, id);
  if (!found) return tl::unexpected(found.error());
  SessionRecord& old = **found;
  // Rotation switches set through setRotation force these refusals before any other check.
  if (old.rotation.refuse == "not_found") return tl::unexpected(sessionNotFound());
  if (old.rotation.refuse == "no_alternatives") return tl::unexpected(noAlternatives(old.country));
  const std::string type = ipType.empty() ? old.type : ipType;
  Account& account = accountLocked(email);
  if (auto ok = checkCanOpenLocked(account, old.country, old.city, type); !ok) return tl::unexpected(ok.error());
  std::int64_t nodes = exitNodeCount(seed_.Locations, old.country, old.city, type);
  // Only a rotation that keeps the type needs a second node. Switching the type may land on a list
  // with a single node, where (old.node + 1) % 1 gives node 0.
  if (type == old.type && nodes < 2) {
    return tl::unexpected(noAlternatives(old.country));
  }
  // Example: node 2 of 3 nodes rotates to node 0.
  std::int64_t node = (old.node + 1) % nodes;
  const std::string country = old.country;
  const std::string city = old.city;
  const bool withExitIP = !old.rotation.noExitIP;
  // The old session is charged and ended before the new one opens, so the new byte budget is
  // computed from the balance after that charge.
  api::PrevSessionStats previous = finishLocked(old);
  api::SessionCreateResponse answer = openLocked(account, country, city, type, node, withExitIP);
  answer.PrevSession = previous;
  return answer;
}

Answer<api::SessionEndResponse> SimService::endSession(const std::string& email, const std::string& id) {
  std::lock_guard lock(mu_);
  auto found = ownedLiveSessionLocked(email, id);
  if (!found) return tl::unexpected(found.error());
  api::PrevSessionStats stats = finishLocked(**found);
  return api::SessionEndResponse{id, stats.DurationSec, stats.BytesTotal, stats.CostUSD,
                                 availableLocked(accountLocked(email))};
}

Answer<api::RouteHealthResponse> SimService::routeHealth(const std::string& email, const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  // This repeats ownedLiveSessionLocked's ownership and liveness test, because that helper is
  // non-const and this method is const.
  if (it == sessions_.end() || it->second.email != email || it->second.live->ended()) {
    return tl::unexpected(sessionNotFound());
  }
  // A stored unhealthy verdict overrides the computed state.
  if (it->second.verdict) return *it->second.verdict;
  const LiveSession& live = *it->second.live;
  // An exhausted budget is reported ahead of a dead route.
  if (!live.budgetLeft()) return api::RouteHealthResponse{false, "depleted"};
  if (live.routeDead()) return api::RouteHealthResponse{false, "node_unreachable"};
  return api::RouteHealthResponse{true, ""};
}

void SimService::recordConnectReport(const std::string& /*email*/, api::ConnectReport report) {
  std::lock_guard lock(mu_);
  // Erasing the first element keeps the newest 100 reports in arrival order.
  if (reports_.size() == kMaxReports) reports_.erase(reports_.begin());
  reports_.push_back(std::move(report));
}

api::SessionsResponse SimService::sessions(const std::string& email) const {
  std::lock_guard lock(mu_);
  std::vector<const SessionRecord*> owned;
  for (const auto& [id, session] : sessions_) {
    if (session.email == email) owned.push_back(&session);
  }
  // Sorting by sequence lists sessions in creation order, whatever the map's own order.
  std::sort(owned.begin(), owned.end(), [](auto* a, auto* b) { return a->sequence < b->sequence; });
  api::SessionsResponse answer;
  for (const SessionRecord* s : owned) {
    // Ended sessions are included and marked "ended".
    answer.Sessions.push_back({s->live->id(), s->country, s->type, s->live->ended() ? "ended" : "active",
                               s->live->bytesUp(), s->live->bytesDown(), costLocked(*s), rfc3339(s->startedAt)});
  }
  return answer;
}

// This is a test hook that adds bytes to a live session; unknown or ended ids get a 404 refusal.
Answer<void> SimService::addUsage(const std::string& id, std::int64_t up, std::int64_t down) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.live->ended()) return tl::unexpected(sessionNotFound());
  it->second.live->addBytes(up, down);
  return {};
}

Answer<void> SimService::setRouteDead(const std::string& id, bool dead) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.live->ended()) return tl::unexpected(sessionNotFound());
  it->second.live->setRouteDead(dead);
  return {};
}

Answer<void> SimService::setRouteVerdict(const std::string& id, api::RouteHealthResponse verdict) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.live->ended()) return tl::unexpected(sessionNotFound());
  // A healthy verdict clears the override, so routeHealth computes the state again.
  if (verdict.Healthy) {
    it->second.verdict.reset();
  } else {
    it->second.verdict = std::move(verdict);
  }
  return {};
}

Answer<void> SimService::setRotation(const std::string& id, RotationSwitch rotation) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.live->ended()) return tl::unexpected(sessionNotFound());
  it->second.rotation = std::move(rotation);
  return {};
}

// Returns null once the session has ended, because finishLocked removes the token mapping and the
// ended check covers any remaining path.
std::shared_ptr<LiveSession> SimService::findLiveByToken(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto byToken = idByToken_.find(token);
  if (byToken == idByToken_.end()) return nullptr;
  auto it = sessions_.find(byToken->second);
  if (it == sessions_.end() || it->second.live->ended()) return nullptr;
  return it->second.live;
}

// A session owned by another email is reported exactly like a missing one, with a 404.
Answer<SimService::SessionRecord*> SimService::ownedLiveSessionLocked(const std::string& email, const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.email != email || it->second.live->ended()) {
    return tl::unexpected(sessionNotFound());
  }
  return &it->second;
}

// Checks run in this order: country, type, balance, nodes. For example, an empty country on an
// account with zero balance yields 400, not 402.
Answer<void> SimService::checkCanOpenLocked(const Account& account, std::string_view country, std::string_view city,
                                            std::string_view type) const {
  if (country.empty()) return tl::unexpected(Refusal{400, "Country is required.", "invalid_request"});
  if (!knownIPType(type)) {
    return tl::unexpected(Refusal{400, fmt::format("Unknown IP type \"{}\".", type), "invalid_request"});
  }
  if (availableLocked(account) <= 0) {
    return tl::unexpected(Refusal{402, "Insufficient balance. Add credit to continue.", "insufficient_balance"});
  }
  if (exitNodeCount(seed_.Locations, country, city, type) <= 0) {
    // Example: city "Lyon" in country "FR" gives "Lyon, FR".
    std::string place = city.empty() ? std::string(country) : fmt::format("{}, {}", city, country);
    return tl::unexpected(Refusal{503, fmt::format("No {} IPs available in {}.", type, place), "no_nodes_available"});
  }
  return {};
}

api::SessionCreateResponse SimService::openLocked(Account& account, const std::string& country,
                                                  const std::string& city, const std::string& type,
                                                  std::int64_t node, bool withExitIP) {
  std::string id = "sess_" + randomHex(8);
  std::string token = randomHex(16);
  // When withExitIP is false, the IP is empty in both the live session and the answer.
  std::string exitIP = withExitIP ? exitIPOf(country, type, node) : "";
  double available = availableLocked(account);
  std::int64_t affordable = affordableBytesLocked(available, rateLocked(account, type));
  auto live = std::make_shared<LiveSession>(id, token, exitIP, affordable);
  // nextSequence_ grows with each open; it orders listings and picks the node in createSession.
  sessions_[id] = SessionRecord{live, nextSequence_++, account.email, country, city, type, node, Clock::now(), {}, 0, {}, {}};
  idByToken_[token] = id;

  api::SessionCreateResponse answer;
  answer.SessionID = id;
  answer.Gateway = {seed_.Gateway, token};
  // The exit IP reaches the client only when the seed enables it.
  answer.ExitIP = seed_.SendExitIP ? exitIP : "";
  answer.Country = country;
  answer.City = city;
  answer.Type = type;
  // A negative affordable byte count is reported as 0.
  answer.ByteBudget = std::max<std::int64_t>(affordable, 0);
  answer.BalanceUSD = available;
  answer.LowBalance = available < seed_.LowBalanceUSD;
  return answer;
}

api::PrevSessionStats SimService::finishLocked(SessionRecord& session) {
  double cost = costLocked(session);
  session.finalCostUSD = cost;
  session.endedAt = Clock::now();
  session.live->markEnded();
  idByToken_.erase(session.live->token());
  // The account is charged only here, when the session ends, not while it runs.
  accountLocked(session.email).balanceUSD -= cost;
  return {wholeSeconds(session.endedAt - session.startedAt), session.live->bytesUsed(), cost};
}

}  // namespace tarnwick::sim
