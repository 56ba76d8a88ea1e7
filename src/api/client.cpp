/*
 * Sends the program's requests to the service API over HTTP with JSON bodies. exchange serializes
 * the body, adds the content type, the User-Agent and, when asked, the bearer key, then sends the
 * request. It turns transport failures and statuses of 400 or more into Errors; the latter carry
 * an APIError built from the body's message and code. Route-health probes and connect reports each
 * use a short-lived HttpClient with their own limits. Connect reports follow the environment's
 * proxy settings, and their outcome is ignored.
 */
#include "api/client.h"

#include <utility>

#include "api/url_escape.h"

namespace tarnwick::api {
namespace {

constexpr const char* kJsonType = "application/json";

std::string userAgent() { return "tarnwick-cli/" + ClientVersion(); }

std::string bearer(const std::string& apiKey) { return "Bearer " + apiKey; }

// An indent of -1 gives compact output without line breaks.
Result<std::string> serialize(const Json& body) {
  try {
    // Invalid UTF-8 in a text is replaced, not refused.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Error transportError(const TransportFailure& failure) {
  switch (failure.stage) {
    case TransportStage::CreateRequest:
      return failure.cause.wrap("create request");
    case TransportStage::Send:
      return failure.cause.wrap("request failed");
    case TransportStage::ReadResponse:
      return failure.cause.wrap("read response");
  }
  // This line is reached only for a stage outside the three listed.
  return failure.cause;
}

}  // namespace

APIError refusalFrom(int status, const Result<Json>& body) {
  APIError refusal{status, "", ""};
  // An error body that cannot be parsed still yields an APIError carrying just the status.
  if (body) {
    ObjectReader in(*body);
    in.read("message", refusal.Message);
    in.read("code", refusal.Code);
  }
  return refusal;
}

Error apiErrorValue(APIError refusal) {
  std::string text = refusal.Error();
  return Error::withDetail(std::move(text), std::move(refusal));
}

Client::Client(std::string baseURL, std::string apiKey, ClientLimits limits)
    : baseURL_(std::move(baseURL)),
      apiKey_(std::move(apiKey)),
      httpClient_(limits.request, ProxyUse::None),
      limits_(limits) {}

Client New(std::string baseURL, std::string apiKey, ClientLimits limits) {
  return Client(std::move(baseURL), std::move(apiKey), limits);
}

Result<std::string> Client::exchange(std::string_view method, std::string_view path, bool authenticated,
                                     const std::optional<Json>& body) const {
  HttpRequest request{std::string(method), baseURL_ + std::string(path), {}, std::nullopt};
  if (body) {
    Result<std::string> text = serialize(*body);
    if (!text) return fail(text.error().wrap("marshal request"));
    request.body = std::move(*text);
  }
  request.headers = {{"Content-Type", kJsonType}, {"User-Agent", userAgent()}};
  if (authenticated) request.headers.emplace_back("Authorization", bearer(apiKey_));

  auto response = httpClient_.send(request);
  // Any status below 400 counts as success and returns the raw body.
  if (!response) return fail(transportError(response.error()));
  if (response->status < 400) return std::move(response->body);
  // Example: a 402 with message "Insufficient balance." and code "insufficient_balance" becomes an
  // Error whose text is that message, and IsInsufficientBalance() holds for its detail.
  return fail(apiErrorValue(refusalFrom(response->status, parseJson(response->body))));
}

Status Client::request(std::string_view method, std::string_view path, bool authenticated,
                       const std::optional<Json>& body) const {
  Result<std::string> answer = exchange(method, path, authenticated, body);
  if (!answer) return fail(answer.error());
  return {};
}

Result<RouteHealthResponse> Client::GetSessionRouteHealth(std::string_view sessionID) const {
  HttpClient client(limits_.routeHealth, ProxyUse::None);
  // The session id is escaped as a single path segment, and probe=0 is sent as a query parameter.
  HttpRequest request{"GET", baseURL_ + "/v1/sessions/" + escapePathSegment(sessionID) + "/route-health?probe=0",
                      {{"Authorization", bearer(apiKey_)}, {"User-Agent", userAgent()}},
                      std::nullopt};
  auto response = client.send(request);
  if (!response) return fail(response.error().cause);
  // Only the first JSON value is parsed. The status check comes before the parse check, so an
  // error status yields the APIError even when the body is not JSON.
  Result<Json> parsed = parseFirstJsonValue(response->body);
  if (response->status >= 400) return fail(apiErrorValue(refusalFrom(response->status, parsed)));
  if (!parsed) return fail(parsed.error());
  RouteHealthResponse health;
  if (Status decoded = decodeRecord(*parsed, health); !decoded) return fail(decoded.error());
  return health;
}

void Client::ReportSessionConnect(std::string_view sessionID, std::string_view country, std::string_view ipType,
                                  bool success, std::int64_t connectMs, std::string_view errorText) const {
  ConnectReport report{connectMs, std::string(country), std::string(errorText), std::string(ipType),
                       std::string(sessionID), success};
  Result<std::string> body = serialize(toJson(report));
  // A report that cannot be serialized is dropped silently, and so is any send failure below.
  if (!body) return;
  HttpClient client(limits_.connectReport, ProxyUse::Environment);
  HttpRequest request{"POST", baseURL_ + "/v1/sessions/connect-report",
                      {{"Content-Type", kJsonType}, {"Authorization", bearer(apiKey_)}, {"User-Agent", userAgent()}},
                      std::move(*body)};
  (void)client.send(request);
}

}  // namespace tarnwick::api
