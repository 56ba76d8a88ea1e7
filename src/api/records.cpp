#include "api/records.h"

namespace tarnwick::api {

Json toJson(const SessionCreateRequest& r) {
  Json j = {{"country", r.Country}};
  if (!r.City.empty()) j["city"] = r.City;
  j["type"] = r.Type;
  if (r.Sticky) j["sticky"] = true;
  return j;
}

Json toJson(const GatewayInfo& r) { return {{"endpoint", r.Endpoint}, {"token", r.Token}}; }

Json toJson(const PrevSessionStats& r) {
  return {{"duration_sec", r.DurationSec}, {"bytes_total", r.BytesTotal}, {"cost_usd", jsonNumber(r.CostUSD)}};
}

Json toJson(const SessionCreateResponse& r) {
  Json j = {{"session_id", r.SessionID},    {"gateway", toJson(r.Gateway)},
            {"exit_ip", r.ExitIP},          {"country", r.Country},
            {"city", r.City},               {"type", r.Type},
            {"byte_budget", r.ByteBudget},  {"balance_usd", jsonNumber(r.BalanceUSD)},
            {"low_balance", r.LowBalance}};
  if (r.PrevSession) j["prev_session"] = toJson(*r.PrevSession);
  return j;
}

Json toJson(const SessionEndResponse& r) {
  return {{"session_id", r.SessionID},
          {"duration_seconds", r.DurationSec},
          {"bytes_total", r.BytesTotal},
          {"cost_usd", jsonNumber(r.CostUSD)},
          {"balance_usd", jsonNumber(r.BalanceUSD)}};
}

Json toJson(const RouteHealthResponse& r) { return {{"healthy", r.Healthy}, {"reason", r.Reason}}; }

Json toJson(const SessionInfo& r) {
  return {{"id", r.ID},
          {"country", r.Country},
          {"type", r.Type},
          {"status", r.Status},
          {"bytes_up", r.BytesUp},
          {"bytes_down", r.BytesDown},
          {"cost_usd", jsonNumber(r.CostUSD)},
          {"started_at", r.StartedAt}};
}

Json toJson(const SessionsResponse& r) { return {{"sessions", toJson(r.Sessions)}}; }

Json toJson(const BalanceRates& r) {
  return {{"residential_per_gb", jsonNumber(r.ResidentialPerGB)}, {"datacenter_per_gb", jsonNumber(r.DatacenterPerGB)}};
}

Json toJson(const BalanceResponse& r) {
  return {{"balance_usd", jsonNumber(r.BalanceUSD)},
          {"low_balance", r.LowBalance},
          {"email", r.Email},
          {"byte_budget", r.ByteBudget},
          {"rates", toJson(r.Rates)}};
}

Json toJson(const AccountResponse& r) { return {{"email", r.Email}, {"balance_usd", jsonNumber(r.BalanceUSD)}}; }

Json toJson(const LoginResponse& r) {
  Json j = Json::object();
  if (!r.APIKey.empty()) j["api_key"] = r.APIKey;
  j["email"] = r.Email;
  j["balance_usd"] = jsonNumber(r.BalanceUSD);
  return j;
}

Json toJson(const City& r) {
  return {{"name", r.Name}, {"residential_count", r.ResidentialCount}, {"datacenter_count", r.DatacenterCount}};
}

Json toJson(const Location& r) {
  return {{"country", r.Country},
          {"country_name", r.CountryName},
          {"residential_count", r.ResidentialCount},
          {"datacenter_count", r.DatacenterCount},
          {"cities", toJson(r.Cities)}};
}

Json toJson(const LocationsResponse& r) { return {{"locations", toJson(r.Locations)}}; }

Json toJson(const VersionResponse& r) {
  return {{"latest", r.Latest}, {"min_required", r.MinRequired}, {"changelog_url", r.ChangelogURL}};
}

Json toJson(const ConnectReport& r) {
  Json j = {{"connect_ms", r.ConnectMs}, {"country", r.Country}};
  if (!r.Error.empty()) j["error"] = r.Error;
  j["ip_type"] = r.IPType;
  j["session_id"] = r.SessionID;
  j["success"] = r.Success;
  return j;
}

Json toJson(const LoginCodeRequest& r) { return {{"email", r.Email}, {"source", r.Source}}; }

Json toJson(const LoginVerification& r) {
  return {{"email", r.Email}, {"key_hash", r.KeyHash}, {"key_prefix", r.KeyPrefix}, {"otp", r.OTP}, {"source", r.Source}};
}

Status decodeValue(const Json& value, SessionCreateRequest& r) {
  ObjectReader in(value);
  in.read("country", r.Country);
  in.read("city", r.City);
  in.read("type", r.Type);
  in.read("sticky", r.Sticky);
  return in.status();
}

Status decodeValue(const Json& value, GatewayInfo& r) {
  ObjectReader in(value);
  in.read("endpoint", r.Endpoint);
  in.read("token", r.Token);
  return in.status();
}

Status decodeValue(const Json& value, PrevSessionStats& r) {
  ObjectReader in(value);
  in.read("duration_sec", r.DurationSec);
  in.read("bytes_total", r.BytesTotal);
  in.read("cost_usd", r.CostUSD);
  return in.status();
}

Status decodeValue(const Json& value, SessionCreateResponse& r) {
  ObjectReader in(value);
  in.read("session_id", r.SessionID);
  in.read("gateway", r.Gateway);
  in.read("exit_ip", r.ExitIP);
  in.read("country", r.Country);
  in.read("city", r.City);
  in.read("type", r.Type);
  in.read("byte_budget", r.ByteBudget);
  in.read("balance_usd", r.BalanceUSD);
  in.read("low_balance", r.LowBalance);
  in.read("prev_session", r.PrevSession);
  return in.status();
}

Status decodeValue(const Json& value, SessionEndResponse& r) {
  ObjectReader in(value);
  in.read("session_id", r.SessionID);
  in.read("duration_seconds", r.DurationSec);
  in.read("bytes_total", r.BytesTotal);
  in.read("cost_usd", r.CostUSD);
  in.read("balance_usd", r.BalanceUSD);
  return in.status();
}

Status decodeValue(const Json& value, RouteHealthResponse& r) {
  ObjectReader in(value);
  in.read("healthy", r.Healthy);
  in.read("reason", r.Reason);
  return in.status();
}

Status decodeValue(const Json& value, SessionInfo& r) {
  ObjectReader in(value);
  in.read("id", r.ID);
  in.read("country", r.Country);
  in.read("type", r.Type);
  in.read("status", r.Status);
  in.read("bytes_up", r.BytesUp);
  in.read("bytes_down", r.BytesDown);
  in.read("cost_usd", r.CostUSD);
  in.read("started_at", r.StartedAt);
  return in.status();
}

Status decodeValue(const Json& value, SessionsResponse& r) {
  ObjectReader in(value);
  in.read("sessions", r.Sessions);
  return in.status();
}

Status decodeValue(const Json& value, BalanceRates& r) {
  ObjectReader in(value);
  in.read("residential_per_gb", r.ResidentialPerGB);
  in.read("datacenter_per_gb", r.DatacenterPerGB);
  return in.status();
}

Status decodeValue(const Json& value, BalanceResponse& r) {
  ObjectReader in(value);
  in.read("balance_usd", r.BalanceUSD);
  in.read("low_balance", r.LowBalance);
  in.read("email", r.Email);
  in.read("byte_budget", r.ByteBudget);
  in.read("rates", r.Rates);
  return in.status();
}

Status decodeValue(const Json& value, AccountResponse& r) {
  ObjectReader in(value);
  in.read("email", r.Email);
  in.read("balance_usd", r.BalanceUSD);
  return in.status();
}

Status decodeValue(const Json& value, LoginResponse& r) {
  ObjectReader in(value);
  in.read("api_key", r.APIKey);
  in.read("email", r.Email);
  in.read("balance_usd", r.BalanceUSD);
  return in.status();
}

Status decodeValue(const Json& value, City& r) {
  ObjectReader in(value);
  in.read("name", r.Name);
  in.read("residential_count", r.ResidentialCount);
  in.read("datacenter_count", r.DatacenterCount);
  return in.status();
}

Status decodeValue(const Json& value, Location& r) {
  ObjectReader in(value);
  in.read("country", r.Country);
  in.read("country_name", r.CountryName);
  in.read("residential_count", r.ResidentialCount);
  in.read("datacenter_count", r.DatacenterCount);
  in.read("cities", r.Cities);
  return in.status();
}

Status decodeValue(const Json& value, LocationsResponse& r) {
  ObjectReader in(value);
  in.read("locations", r.Locations);
  return in.status();
}

Status decodeValue(const Json& value, VersionResponse& r) {
  ObjectReader in(value);
  in.read("latest", r.Latest);
  in.read("min_required", r.MinRequired);
  in.read("changelog_url", r.ChangelogURL);
  return in.status();
}

Status decodeValue(const Json& value, ConnectReport& r) {
  ObjectReader in(value);
  in.read("connect_ms", r.ConnectMs);
  in.read("country", r.Country);
  in.read("error", r.Error);
  in.read("ip_type", r.IPType);
  in.read("session_id", r.SessionID);
  in.read("success", r.Success);
  return in.status();
}

Status decodeValue(const Json& value, LoginCodeRequest& r) {
  ObjectReader in(value);
  in.read("email", r.Email);
  in.read("source", r.Source);
  return in.status();
}

Status decodeValue(const Json& value, LoginVerification& r) {
  ObjectReader in(value);
  in.read("email", r.Email);
  in.read("key_hash", r.KeyHash);
  in.read("key_prefix", r.KeyPrefix);
  in.read("otp", r.OTP);
  in.read("source", r.Source);
  return in.status();
}

}  // namespace tarnwick::api
