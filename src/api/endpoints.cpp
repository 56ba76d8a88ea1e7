/*
 * Maps each service endpoint onto the Client's generic call and request helpers, building the path
 * and optional JSON body and choosing whether the API key is sent. Session ids are escaped as a
 * single path segment, and query values are escaped before they are joined. Calls that return a
 * record decode through call<Record>, while SendLoginCode uses request without a record, so its
 * answer body is never parsed.
 */
#include "api/client.h"
#include "api/url_escape.h"

namespace tarnwick::api {
namespace {

// Session ids come from the service; escaped, a strange one cannot change
// which URL is asked.
std::string sessionPath(std::string_view sessionID) {
  return "/v1/sessions/" + escapePathSegment(sessionID);
}

}  // namespace

Result<SessionCreateResponse> Client::CreateSession(const SessionCreateRequest& request) const {
  return call<SessionCreateResponse>("POST", "/v1/sessions/create", true, toJson(request));
}

Result<SessionCreateResponse> Client::RotateSession(std::string_view sessionID,
                                                    const std::optional<RotateOptions>& options) const {
  std::string path = sessionPath(sessionID) + "/rotate";
  if (options) {
    std::vector<std::pair<std::string, std::string>> params;
    if (!options->IPType.empty()) params.emplace_back("iptype", options->IPType);
    if (!options->Sticky.empty()) params.emplace_back("sticky", options->Sticky);
    // The query is appended only when the encoded text is non-empty, so options whose two texts
    // are both empty leave the path without a trailing '?'.
    if (std::string query = encodeQuery(std::move(params)); !query.empty()) path += "?" + query;
  }
  return call<SessionCreateResponse>("POST", path, true);
}

Result<SessionEndResponse> Client::EndSession(std::string_view sessionID) const {
  return call<SessionEndResponse>("DELETE", sessionPath(sessionID), true);
}

Result<std::vector<SessionInfo>> Client::GetSessions() const {
  Result<SessionsResponse> answer = call<SessionsResponse>("GET", "/v1/sessions", true);
  if (!answer) return fail(answer.error());
  // Only the list is handed back, moved out of the decoded response; a failed call passes its
  // error through unchanged.
  return std::move(answer->Sessions);
}

Result<BalanceResponse> Client::GetBalance(const std::optional<BalanceQuery>& query) const {
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside
  // std::string when a query is built with operator+ on short temporaries.
  std::string path = "/v1/account/balance";
  // The separator starts as '?' and becomes '&' after the first parameter is written; empty values
  // are skipped, so Type "residential" with an empty SessionID gives
  // /v1/account/balance?type=residential.
  char separator = '?';
  const auto addParam = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    path.push_back(separator);
    path.append(name).push_back('=');
    path.append(escapeQueryValue(value));
    separator = '&';
  };
  if (query) {
    addParam("type", query->Type);
    addParam("session_id", query->SessionID);
  }
  return call<BalanceResponse>("GET", path, true);
}

Result<AccountResponse> Client::GetAccount() const {
  return call<AccountResponse>("GET", "/v1/account/info", true);
}

Result<LocationsResponse> Client::GetLocations() const {
  return call<LocationsResponse>("GET", "/v1/locations", true);
}

Status Client::SendLoginCode(std::string_view email) const {
  return request("POST", "/v1/auth/email", false, toJson(LoginCodeRequest{std::string(email)}));
}

Result<LoginResponse> Client::VerifyLoginCode(std::string_view email, std::string_view code,
                                              std::string_view keyHash, std::string_view keyPrefix) const {
  // Aggregate initialization is positional: the code goes last, after the key hash and prefix, so
  // this order has to follow LoginVerification's members.
  LoginVerification body{std::string(email), std::string(keyHash), std::string(keyPrefix), std::string(code)};
  return call<LoginResponse>("POST", "/v1/auth/email/verify", false, toJson(body));
}

Result<VersionResponse> Client::GetVersion() const {
  return call<VersionResponse>("GET", "/v1/version", false);
}

}  // namespace tarnwick::api
