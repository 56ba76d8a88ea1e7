/*
 * Runs the in-memory service's accounts, keys, balances and byte budgets, all under the one mutex
 * mu_; methods ending in Locked expect their caller to hold it. An account's available balance is
 * its stored balance minus the running cost of its live sessions, where cost is bytes used over
 * 10^9 times the per-gigabyte rate of the session's type. Live sessions' byte budgets are derived
 * from that available balance, and updateAccount recomputes them after a balance, rate or key
 * change.
 */
#include "sim/service.h"

#include <algorithm>
#include <cmath>

#include "auth/clientkey.h"

namespace tarnwick::sim {
namespace {

constexpr double kBytesPerGB = 1e9;

Refusal unauthorized() { return {401, "Invalid API key", "unauthorized"}; }

}  // namespace

// Seed accounts go through accountLocked, so a repeated e-mail reuses one account: its balance is
// overwritten and its keys accumulate. No lock is taken, as no other thread can reach the object
// yet.
SimService::SimService(Seed seed, Log log) : seed_(std::move(seed)), log_(std::move(log)) {
  for (const SeedAccount& s : seed_.Accounts) {
    Account& account = accountLocked(s.Email);
    account.balanceUSD = s.BalanceUSD;
    if (s.Rates) account.rates = *s.Rates;
    if (!s.APIKey.empty()) addKeyLocked(account, auth::HashClientKey(s.APIKey), auth::KeyPrefix(s.APIKey));
  }
}

Answer<std::string> SimService::authenticate(std::string_view authorization) const {
  constexpr std::string_view kBearer = "Bearer ";
  // Anything but the exact prefix 'Bearer ', case and single space included, is refused as
  // unauthorized, as is an unknown key.
  if (!authorization.starts_with(kBearer)) return tl::unexpected(unauthorized());
  // The key is hashed before the lock is taken; only hashes are stored, so the lookup is by hash.
  std::string hash = auth::HashClientKey(authorization.substr(kBearer.size()));
  std::lock_guard lock(mu_);
  auto it = emailByKeyHash_.find(hash);
  if (it == emailByKeyHash_.end()) return tl::unexpected(unauthorized());
  return it->second;
}

api::BalanceResponse SimService::balance(const std::string& email, const std::string& type,
                                         const std::string& sessionID) const {
  std::lock_guard lock(mu_);
  const Account* account = findAccountLocked(email);
  // An unknown e-mail gets a default answer rather than a refusal.
  if (account == nullptr) return {};
  std::string budgetType = type;
  // An explicit type wins; otherwise the session's type is used only when the session exists and
  // belongs to this e-mail, and an empty type is priced at the residential rate.
  if (auto it = sessions_.find(sessionID); budgetType.empty() && it != sessions_.end() && it->second.email == email) {
    budgetType = it->second.type;
  }
  double available = availableLocked(*account);
  std::int64_t affordable = affordableBytesLocked(available, rateLocked(*account, budgetType));
  // A free rate gives -1 from affordableBytesLocked, reported here as 0.
  return {available, available < seed_.LowBalanceUSD, email, std::max<std::int64_t>(affordable, 0), account->rates};
}

api::AccountResponse SimService::account(const std::string& email) const {
  std::lock_guard lock(mu_);
  const Account* account = findAccountLocked(email);
  if (account == nullptr) return {};
  return {email, availableLocked(*account)};
}

api::LocationsResponse SimService::locations() const {
  std::lock_guard lock(mu_);
  return seed_.Locations;
}

api::VersionResponse SimService::version() const {
  std::lock_guard lock(mu_);
  return seed_.Version;
}

void SimService::updateAccount(const AccountUpdate& update) {
  std::lock_guard lock(mu_);
  // An unknown e-mail creates the account with the seed's new-account balance and rates.
  Account& account = accountLocked(update.email);
  if (update.balanceUSD) account.balanceUSD = *update.balanceUSD;
  if (update.rates) account.rates = *update.rates;
  if (update.apiKey && !update.apiKey->empty()) {
    addKeyLocked(account, auth::HashClientKey(*update.apiKey), auth::KeyPrefix(*update.apiKey));
  }
  // Budgets are recomputed so that a new balance or rate applies to traffic on sessions already
  // live.
  refreshBudgetsLocked(account);
}

void SimService::setVersion(api::VersionResponse version) {
  std::lock_guard lock(mu_);
  seed_.Version = std::move(version);
}

void SimService::setLocations(api::LocationsResponse locations) {
  std::lock_guard lock(mu_);
  seed_.Locations = std::move(locations);
}

void SimService::setLoginCode(std::string code) {
  std::lock_guard lock(mu_);
  seed_.LoginCode = std::move(code);
}

void SimService::setSendExitIP(bool send) {
  std::lock_guard lock(mu_);
  seed_.SendExitIP = send;
}

void SimService::setGateway(std::string endpoint) {
  std::lock_guard lock(mu_);
  seed_.Gateway = std::move(endpoint);
}

api::Json SimService::snapshot() const {
  std::lock_guard lock(mu_);
  api::Json accounts = api::Json::array();
  for (const auto& [email, account] : accounts_) {
    // The balance shown is the available amount, net of live sessions' running cost, not the
    // stored balance.
    accounts.push_back({{"email", email},
                        {"balance_usd", api::jsonNumber(availableLocked(account))},
                        {"rates", toJson(account.rates)},
                        {"key_prefixes", account.keyPrefixes}});
  }
  api::Json sessions = api::Json::array();
  for (const auto& [id, session] : sessions_) {
    const LiveSession& live = *session.live;
    sessions.push_back({{"id", id},
                        {"email", session.email},
                        {"status", live.ended() ? "ended" : "active"},
                        {"country", session.country},
                        {"city", session.city},
                        {"type", session.type},
                        {"exit_ip", live.exitIP()},
                        {"token", live.token()},
                        {"byte_budget", live.byteBudget()},
                        {"bytes_up", live.bytesUp()},
                        {"bytes_down", live.bytesDown()},
                        {"cost_usd", api::jsonNumber(costLocked(session))},
                        {"route_dead", live.routeDead()}});
  }
  api::Json codes = api::Json::object();
  for (const auto& [email, code] : pendingCodes_) codes[email] = code;
  return {{"accounts", accounts},
          {"sessions", sessions},
          {"login_codes", codes},
          {"connect_reports", toJson(reports_)},
          {"settings", {{"gateway", seed_.Gateway}, {"send_exit_ip", seed_.SendExitIP}, {"login_code", seed_.LoginCode}}}};
}

SimService::Account& SimService::accountLocked(const std::string& email) {
  // try_emplace adds a default Account only when the e-mail is new, and only then are the seed's
  // defaults filled in; an existing account is returned untouched.
  auto [it, added] = accounts_.try_emplace(email);
  if (added) {
    it->second.email = email;
    it->second.balanceUSD = seed_.NewAccountBalanceUSD;
    it->second.rates = seed_.Rates;
  }
  return it->second;
}

const SimService::Account* SimService::findAccountLocked(const std::string& email) const {
  auto it = accounts_.find(email);
  return it == accounts_.end() ? nullptr : &it->second;
}

void SimService::addKeyLocked(Account& account, std::string_view keyHash, std::string_view keyPrefix) {
  // A hash maps to one e-mail, so adding the same key to a second account moves it there, while
  // the first keeps its prefix in keyPrefixes.
  emailByKeyHash_[std::string(keyHash)] = account.email;
  account.keyPrefixes.emplace_back(keyPrefix);
}

double SimService::rateLocked(const Account& account, std::string_view type) const {
  // Any type other than 'datacenter', including an empty one, is priced at the residential rate.
  return type == "datacenter" ? account.rates.DatacenterPerGB : account.rates.ResidentialPerGB;
}

double SimService::costLocked(const SessionRecord& session) const {
  // An ended session's cost stays at finalCostUSD; a live one is priced at the account's current
  // rate, or 0 if the account is gone. Example: 500,000,000 bytes at 4.0 per gigabyte costs 2.0.
  if (session.live->ended()) return session.finalCostUSD;
  const Account* account = findAccountLocked(session.email);
  double rate = account == nullptr ? 0 : rateLocked(*account, session.type);
  return static_cast<double>(session.live->bytesUsed()) / kBytesPerGB * rate;
}

double SimService::availableLocked(const Account& account) const {
  double available = account.balanceUSD;
  // Ended sessions are skipped; only the running cost of live ones is held against the stored
  // balance.
  for (const auto& [id, session] : sessions_) {
    if (session.email == account.email && !session.live->ended()) available -= costLocked(session);
  }
  return available;
}

std::int64_t SimService::affordableBytesLocked(double availableUSD, double ratePerGB) const {
  // The checks run in this order, so a free rate means no limit (-1) even with a negative balance.
  // Example: 2.0 USD at 4.0 per gigabyte gives floor(0.5 × 10^9) = 500,000,000 bytes.
  if (ratePerGB <= 0) return -1;
  if (availableUSD <= 0) return 0;
  return static_cast<std::int64_t>(std::floor(availableUSD / ratePerGB * kBytesPerGB));
}

// Each live session of the account gets what it has used plus what the whole available balance
// buys at its own type's rate, or -1 when that rate is free. Example: 100 bytes used and 900 more
// affordable give a budget of 1000. Every session is offered the full available amount, not a
// share of it.
void SimService::refreshBudgetsLocked(const Account& account) {
  double available = availableLocked(account);
  for (auto& [id, session] : sessions_) {
    if (session.email != account.email || session.live->ended()) continue;
    std::int64_t affordable = affordableBytesLocked(available, rateLocked(account, session.type));
    session.live->setByteBudget(affordable < 0 ? -1 : session.live->bytesUsed() + affordable);
  }
}

}  // namespace tarnwick::sim
