#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/error.h"

namespace tarnwick::api {

/// Whether a call may go through a proxy named by the environment
/// (http_proxy, https_proxy, all_proxy, no_proxy).
enum class ProxyUse { None, Environment };

struct HttpRequest {
  std::string method;  ///< "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  ///< POST sends an empty body when absent
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

/// How far a failed call got, which decides the error's prefix.
enum class TransportStage { CreateRequest, Send, ReadResponse };

struct TransportFailure {
  TransportStage stage;
  Error cause;  ///< libcurl's text; code() in curlCategory()
};

/// The error category of libcurl's CURLcode values.
const std::error_category& curlCategory();

/// One HTTP client: a whole-call time limit (connect, send and reading the
/// whole answer) and a proxy choice. Each call uses its own libcurl handle,
/// so one HttpClient can be used by many threads at once.
class HttpClient {
 public:
  HttpClient(std::chrono::milliseconds timeout, ProxyUse proxy) : timeout_(timeout), proxy_(proxy) {}

  [[nodiscard]] tl::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) const;

  [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
  ProxyUse proxy_;
};

}  // namespace tarnwick::api
