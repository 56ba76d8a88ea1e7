#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/json_codec.h"

namespace tarnwick::api {

/// Body of a session create request.
struct SessionCreateRequest {
  std::string Country;  ///< normalised country code
  std::string City;     ///< left out when empty
  std::string Type;     ///< "residential", "datacenter" or "mix"
  bool Sticky = false;  ///< left out when false

  bool operator==(const SessionCreateRequest&) const = default;
};

/// Where the local proxy tunnels to.
struct GatewayInfo {
  std::string Endpoint;  ///< "host:port"
  std::string Token;     ///< gateway credential (password of user "_")

  bool operator==(const GatewayInfo&) const = default;
};

/// Figures of the session a rotation replaced.
struct PrevSessionStats {
  std::int64_t DurationSec = 0;
  std::int64_t BytesTotal = 0;
  double CostUSD = 0;

  bool operator==(const PrevSessionStats&) const = default;
};

/// Answer to create and to rotate.
struct SessionCreateResponse {
  std::string SessionID;
  GatewayInfo Gateway;
  std::string ExitIP;  ///< may be empty
  std::string Country;
  std::string City;
  std::string Type;
  std::int64_t ByteBudget = 0;  ///< 0 or less: no limit
  double BalanceUSD = 0;
  bool LowBalance = false;
  std::optional<PrevSessionStats> PrevSession;  ///< after a rotation; left out when absent

  bool operator==(const SessionCreateResponse&) const = default;
};

/// Answer to ending a session.
struct SessionEndResponse {
  std::string SessionID;
  std::int64_t DurationSec = 0;  ///< JSON "duration_seconds"
  std::int64_t BytesTotal = 0;
  double CostUSD = 0;
  double BalanceUSD = 0;

  bool operator==(const SessionEndResponse&) const = default;
};

/// The service's view of a session's route.
struct RouteHealthResponse {
  bool Healthy = false;
  std::string Reason;

  bool operator==(const RouteHealthResponse&) const = default;
};

/// One session of the account.
struct SessionInfo {
  std::string ID;
  std::string Country;
  std::string Type;
  std::string Status;  ///< "active" for live sessions
  std::int64_t BytesUp = 0;
  std::int64_t BytesDown = 0;
  double CostUSD = 0;
  std::string StartedAt;  ///< RFC 3339

  bool operator==(const SessionInfo&) const = default;
};

/// Answer to listing sessions.
struct SessionsResponse {
  std::vector<SessionInfo> Sessions;

  bool operator==(const SessionsResponse&) const = default;
};

/// Prices per gigabyte in US dollars.
struct BalanceRates {
  double ResidentialPerGB = 0;
  double DatacenterPerGB = 0;

  bool operator==(const BalanceRates&) const = default;
};

/// Answer to the balance query.
struct BalanceResponse {
  double BalanceUSD = 0;
  bool LowBalance = false;
  std::string Email;
  std::int64_t ByteBudget = 0;  ///< bytes the balance still allows; 0 or less: none given
  BalanceRates Rates;

  bool operator==(const BalanceResponse&) const = default;
};

/// Optional filters of the balance query.
struct BalanceQuery {
  std::string Type;
  std::string SessionID;

  bool operator==(const BalanceQuery&) const = default;
};

/// Optional query of a rotation; empty texts are not sent.
struct RotateOptions {
  std::string IPType;
  std::string Sticky;

  bool operator==(const RotateOptions&) const = default;
};

/// Answer to the account lookup.
struct AccountResponse {
  std::string Email;
  double BalanceUSD = 0;

  bool operator==(const AccountResponse&) const = default;
};

/// Answer to a login verification.
struct LoginResponse {
  std::string APIKey;  ///< left out when empty; not used by the program
  std::string Email;
  double BalanceUSD = 0;

  bool operator==(const LoginResponse&) const = default;
};

/// A city of the catalogue.
struct City {
  std::string Name;
  std::int64_t ResidentialCount = 0;
  std::int64_t DatacenterCount = 0;

  bool operator==(const City&) const = default;
};

/// A country of the catalogue.
struct Location {
  std::string Country;
  std::string CountryName;
  std::int64_t ResidentialCount = 0;
  std::int64_t DatacenterCount = 0;
  std::optional<std::vector<City>> Cities;  ///< absent when the service sent none (JSON null)

  bool operator==(const Location&) const = default;
};

/// The location catalogue.
struct LocationsResponse {
  std::optional<std::vector<Location>> Locations;  ///< absent when the service sent none

  bool operator==(const LocationsResponse&) const = default;
};

/// The version answer.
struct VersionResponse {
  std::string Latest;
  std::string MinRequired;
  std::string ChangelogURL;

  bool operator==(const VersionResponse&) const = default;
};

/// Body of the connect report (members in alphabetical order).
struct ConnectReport {
  std::int64_t ConnectMs = 0;
  std::string Country;
  std::string Error;  ///< left out when empty
  std::string IPType;
  std::string SessionID;
  bool Success = false;

  bool operator==(const ConnectReport&) const = default;
};

/// Body of a login code request.
struct LoginCodeRequest {
  std::string Email;
  std::string Source = "cli";

  bool operator==(const LoginCodeRequest&) const = default;
};

/// Body of a login verification.
struct LoginVerification {
  std::string Email;
  std::string KeyHash;
  std::string KeyPrefix;
  std::string OTP;
  std::string Source = "cli";

  bool operator==(const LoginVerification&) const = default;
};

// Encoding: each record's members in field order, leaving out what the
// record's comments say.
Json toJson(const SessionCreateRequest& r);
Json toJson(const GatewayInfo& r);
Json toJson(const PrevSessionStats& r);
Json toJson(const SessionCreateResponse& r);
Json toJson(const SessionEndResponse& r);
Json toJson(const RouteHealthResponse& r);
Json toJson(const SessionInfo& r);
Json toJson(const SessionsResponse& r);
Json toJson(const BalanceRates& r);
Json toJson(const BalanceResponse& r);
Json toJson(const AccountResponse& r);
Json toJson(const LoginResponse& r);
Json toJson(const City& r);
Json toJson(const Location& r);
Json toJson(const LocationsResponse& r);
Json toJson(const VersionResponse& r);
Json toJson(const ConnectReport& r);
Json toJson(const LoginCodeRequest& r);
Json toJson(const LoginVerification& r);

// Decoding (see ObjectReader for the rules).
Status decodeValue(const Json& value, SessionCreateRequest& r);
Status decodeValue(const Json& value, GatewayInfo& r);
Status decodeValue(const Json& value, PrevSessionStats& r);
Status decodeValue(const Json& value, SessionCreateResponse& r);
Status decodeValue(const Json& value, SessionEndResponse& r);
Status decodeValue(const Json& value, RouteHealthResponse& r);
Status decodeValue(const Json& value, SessionInfo& r);
Status decodeValue(const Json& value, SessionsResponse& r);
Status decodeValue(const Json& value, BalanceRates& r);
Status decodeValue(const Json& value, BalanceResponse& r);
Status decodeValue(const Json& value, AccountResponse& r);
Status decodeValue(const Json& value, LoginResponse& r);
Status decodeValue(const Json& value, City& r);
Status decodeValue(const Json& value, Location& r);
Status decodeValue(const Json& value, LocationsResponse& r);
Status decodeValue(const Json& value, VersionResponse& r);
Status decodeValue(const Json& value, ConnectReport& r);
Status decodeValue(const Json& value, LoginCodeRequest& r);
Status decodeValue(const Json& value, LoginVerification& r);

}  // namespace tarnwick::api
