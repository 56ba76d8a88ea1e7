#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.h"
#include "api/client_version.h"
#include "api/http_transport.h"
#include "api/json_codec.h"
#include "api/records.h"
#include "common/error.h"

namespace tarnwick::api {

/// Time limits of one client's calls; tests shorten them.
struct ClientLimits {
  std::chrono::milliseconds request{15000};       ///< every call made through request()
  std::chrono::milliseconds routeHealth{3000};    ///< GetSessionRouteHealth
  std::chrono::milliseconds connectReport{2000};  ///< ReportSessionConnect
};

/// The service's API: base URL, API key and one HTTP client that never uses
/// a proxy. Unchanged after New, so one Client may serve many threads.
/// A refusal by the service comes back as an Error whose detail is the
/// APIError (`err.as<APIError>()`); other failures are wrapped errors.
class Client {
 public:
  /// The generic call: JSON body (when given) and fixed headers; the answer
  /// is decoded into *result when the status is below 400, there is a result
  /// and the body is not empty.
  template <class Record>
  Status request(std::string_view method, std::string_view path, bool authenticated, const std::optional<Json>& body,
                 Record* result) const;
  /// request() without a result record.
  Status request(std::string_view method, std::string_view path, bool authenticated,
                 const std::optional<Json>& body) const;

  /// POST /v1/sessions/create.
  Result<SessionCreateResponse> CreateSession(const SessionCreateRequest& request) const;
  /// POST /v1/sessions/<id>/rotate with the options' non-empty texts as query.
  Result<SessionCreateResponse> RotateSession(std::string_view sessionID,
                                              const std::optional<RotateOptions>& options = std::nullopt) const;
  /// DELETE /v1/sessions/<id>.
  Result<SessionEndResponse> EndSession(std::string_view sessionID) const;
  /// GET /v1/sessions/<id>/route-health?probe=0 on its own short-limited client;
  /// transport and decoding failures come back unwrapped.
  Result<RouteHealthResponse> GetSessionRouteHealth(std::string_view sessionID) const;
  /// POST /v1/sessions/connect-report on its own short-limited client that
  /// follows the environment's proxy settings; every failure is ignored.
  void ReportSessionConnect(std::string_view sessionID, std::string_view country, std::string_view ipType,
                            bool success, std::int64_t connectMs, std::string_view errorText) const;
  /// GET /v1/sessions: the account's sessions.
  Result<std::vector<SessionInfo>> GetSessions() const;
  /// GET /v1/account/balance, with the query's non-empty type and session id.
  Result<BalanceResponse> GetBalance(const std::optional<BalanceQuery>& query = std::nullopt) const;
  /// GET /v1/account/info.
  Result<AccountResponse> GetAccount() const;
  /// GET /v1/locations.
  Result<LocationsResponse> GetLocations() const;
  /// POST /v1/auth/email (unauthenticated); the answer is not decoded.
  Status SendLoginCode(std::string_view email) const;
  /// POST /v1/auth/email/verify (unauthenticated).
  Result<LoginResponse> VerifyLoginCode(std::string_view email, std::string_view code, std::string_view keyHash,
                                        std::string_view keyPrefix) const;
  /// GET /v1/version (unauthenticated).
  Result<VersionResponse> GetVersion() const;

  [[nodiscard]] const std::string& baseURL() const { return baseURL_; }
  [[nodiscard]] const std::string& apiKey() const { return apiKey_; }

 private:
  friend Client New(std::string baseURL, std::string apiKey, ClientLimits limits);
  Client(std::string baseURL, std::string apiKey, ClientLimits limits);

  /// request() up to the decoding of a successful answer: its body.
  Result<std::string> exchange(std::string_view method, std::string_view path, bool authenticated,
                               const std::optional<Json>& body) const;
  template <class Record>
  Result<Record> call(std::string_view method, std::string_view path, bool authenticated,
                      const std::optional<Json>& body = std::nullopt) const;

  std::string baseURL_;
  std::string apiKey_;
  HttpClient httpClient_;
  ClientLimits limits_;
};

/// A client of the service at `baseURL` ("scheme://host", no trailing slash)
/// with `apiKey` (empty for unauthenticated calls only).
Client New(std::string baseURL, std::string apiKey, ClientLimits limits = {});

/// The refusal in an answer of status 400 or above whose body parsed as `body`;
/// a body that is not the error object leaves Message and Code empty.
APIError refusalFrom(int status, const Result<Json>& body);

/// The error a refusal by the service travels in.
Error apiErrorValue(APIError refusal);

template <class Record>
Status Client::request(std::string_view method, std::string_view path, bool authenticated,
                       const std::optional<Json>& body, Record* result) const {
  Result<std::string> answer = exchange(method, path, authenticated, body);
  if (!answer) return fail(answer.error());
  if (result == nullptr || answer->empty()) return {};
  Result<Json> parsed = parseJson(*answer);
  if (!parsed) return fail(parsed.error().wrap("parse response"));
  if (Status decoded = decodeRecord(*parsed, *result); !decoded) return fail(decoded.error().wrap("parse response"));
  return {};
}

template <class Record>
Result<Record> Client::call(std::string_view method, std::string_view path, bool authenticated,
                            const std::optional<Json>& body) const {
  Record record{};
  if (Status done = request(method, path, authenticated, body, &record); !done) return fail(done.error());
  return record;
}

}  // namespace tarnwick::api
