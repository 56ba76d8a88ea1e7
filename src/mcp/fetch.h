#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/stop_token.h"

namespace tarnwick::mcp {

/// One HTTP request of the fetch tool.
struct FetchRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// The answer, with at most the asked number of body bytes.
struct FetchResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  ///< of the final answer, lower-case names
  std::string body;
  bool cut = false;  ///< the body went on beyond what was kept
};

/// Why a request cannot be sent as it is: "" when it can. Only http and https URLs;
/// header names must be tokens and values must hold no line break or NUL.
std::string requestProblem(const FetchRequest& request);

/// Sends the request through the HTTP proxy at `proxyURL` and nowhere else (the
/// environment's proxy settings are ignored), keeping `maxBody` bytes of the body and
/// stopping the transfer there. Gives up when `stop` is requested. A `proxyUser` names
/// a route of that proxy (sent as its Basic proxy user name).
Result<FetchResponse> fetchThrough(const std::string& proxyURL, const FetchRequest& request,
                                   std::size_t maxBody, StopToken stop, const std::string& proxyUser = "");

}  // namespace tarnwick::mcp
