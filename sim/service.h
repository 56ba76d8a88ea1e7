#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "api/records.h"
#include "sim/live_session.h"
#include "sim/seed.h"

namespace tarnwick::sim {

/// A refusal in the service's own form: status and the error object.
struct Refusal {
  int status = 400;
  std::string message;
  std::string code;
};

template <class T>
using Answer = tl::expected<T, Refusal>;

/// A change to an account made through the admin path; absent fields stay.
struct AccountUpdate {
  std::string email;
  std::optional<double> balanceUSD;
  std::optional<std::string> apiKey;
  std::optional<api::BalanceRates> rates;
};

/// Reads {"email", "balance_usd", "api_key", "rates"}; the e-mail is required.
Status decodeValue(const api::Json& value, AccountUpdate& update);

/// How the rotations of one session go, switched through the admin path.
struct RotationSwitch {
  /// "not_found" or "no_alternatives": every rotation is refused with that
  /// code (the session stays live); empty: rotations go as usual.
  std::string refuse;
  /// The successor has no exit IP at all: none in the answer, none from the
  /// gateway or its echo host.
  bool noExitIP = false;
};

/// Reads {"refuse", "no_exit_ip"}; `refuse` must be empty, "not_found" or "no_alternatives".
Status decodeValue(const api::Json& value, RotationSwitch& rotation);

/// The simulated service: accounts, keys, login codes, the catalogue and
/// sessions, all in memory behind one lock. Money is in US dollars; a
/// gigabyte is 10^9 bytes. Live sessions are charged as their bytes are
/// counted; the account's balance is debited when a session ends.
class SimService final : public LiveSessions {
 public:
  using Clock = std::chrono::system_clock;
  using Log = std::function<void(const std::string&)>;

  explicit SimService(Seed seed, Log log = {});

  /// The account (by e-mail) whose key is the bearer token of an
  /// Authorization header; the key is matched by its keyed hash.
  [[nodiscard]] Answer<std::string> authenticate(std::string_view authorization) const;

  Answer<api::SessionCreateResponse> createSession(const std::string& email, const api::SessionCreateRequest& request);
  /// Ends the session and opens its successor in the same place, on another
  /// exit node, with `ipType` when not empty.
  Answer<api::SessionCreateResponse> rotateSession(const std::string& email, const std::string& id,
                                                   const std::string& ipType);
  Answer<api::SessionEndResponse> endSession(const std::string& email, const std::string& id);
  [[nodiscard]] Answer<api::RouteHealthResponse> routeHealth(const std::string& email, const std::string& id) const;
  void recordConnectReport(const std::string& email, api::ConnectReport report);
  [[nodiscard]] api::SessionsResponse sessions(const std::string& email) const;
  /// Balance and byte budget for `type` (or the session's type, or residential).
  [[nodiscard]] api::BalanceResponse balance(const std::string& email, const std::string& type,
                                             const std::string& sessionID) const;
  [[nodiscard]] api::AccountResponse account(const std::string& email) const;
  [[nodiscard]] api::LocationsResponse locations() const;
  [[nodiscard]] api::VersionResponse version() const;
  /// Issues a code for the address and logs it.
  Answer<void> sendLoginCode(const api::LoginCodeRequest& request);
  /// Checks the code; the key whose hash and prefix came along then belongs
  /// to the address's account (made when new).
  Answer<api::LoginResponse> verifyLogin(const api::LoginVerification& request);

  // Admin switches.
  void updateAccount(const AccountUpdate& update);
  Answer<void> addUsage(const std::string& id, std::int64_t up, std::int64_t down);
  Answer<void> setRouteDead(const std::string& id, bool dead);
  /// The route-health answer for the session from now on, whatever its route
  /// and budget; a healthy verdict switches back to the computed answer.
  Answer<void> setRouteVerdict(const std::string& id, api::RouteHealthResponse verdict);
  Answer<void> setRotation(const std::string& id, RotationSwitch rotation);
  void setVersion(api::VersionResponse version);
  void setLocations(api::LocationsResponse locations);
  void setLoginCode(std::string code);
  void setSendExitIP(bool send);
  void setGateway(std::string endpoint);
  /// Everything the simulator holds, for tests (tokens and codes included).
  [[nodiscard]] api::Json snapshot() const;

  [[nodiscard]] std::shared_ptr<LiveSession> findLiveByToken(std::string_view token) const override;

 private:
  struct Account {
    std::string email;
    double balanceUSD = 0;
    api::BalanceRates rates;
    std::vector<std::string> keyPrefixes;
  };

  struct SessionRecord {
    std::shared_ptr<LiveSession> live;
    std::uint64_t sequence = 0;
    std::string email;
    std::string country;
    std::string city;
    std::string type;
    std::int64_t node = 0;
    Clock::time_point startedAt;
    Clock::time_point endedAt;
    double finalCostUSD = 0;  ///< set when ended
    std::optional<api::RouteHealthResponse> verdict;  ///< set through setRouteVerdict
    RotationSwitch rotation;
  };

  Account& accountLocked(const std::string& email);
  const Account* findAccountLocked(const std::string& email) const;
  Answer<SessionRecord*> ownedLiveSessionLocked(const std::string& email, const std::string& id);
  [[nodiscard]] double rateLocked(const Account& account, std::string_view type) const;
  [[nodiscard]] double costLocked(const SessionRecord& session) const;
  [[nodiscard]] double availableLocked(const Account& account) const;
  /// Bytes `availableUSD` pays for at `ratePerGB`; -1 when the rate is free.
  [[nodiscard]] std::int64_t affordableBytesLocked(double availableUSD, double ratePerGB) const;
  Answer<void> checkCanOpenLocked(const Account& account, std::string_view country, std::string_view city,
                                  std::string_view type) const;
  api::SessionCreateResponse openLocked(Account& account, const std::string& country, const std::string& city,
                                        const std::string& type, std::int64_t node, bool withExitIP = true);
  api::PrevSessionStats finishLocked(SessionRecord& session);
  void refreshBudgetsLocked(const Account& account);
  void addKeyLocked(Account& account, std::string_view keyHash, std::string_view keyPrefix);

  Seed seed_;
  Log log_;
  mutable std::mutex mu_;
  std::map<std::string, Account> accounts_;              // by e-mail
  std::map<std::string, std::string> emailByKeyHash_;    // keyed hash of an API key -> e-mail
  std::map<std::string, SessionRecord> sessions_;        // by session id
  std::map<std::string, std::string, std::less<>> idByToken_;
  std::map<std::string, std::string> pendingCodes_;      // e-mail -> code
  std::vector<api::ConnectReport> reports_;
  std::uint64_t nextSequence_ = 0;
};

}  // namespace tarnwick::sim
