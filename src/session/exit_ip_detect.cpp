// Learning the exit IP by asking public IP-echo endpoints through the
// session's own local proxy, so the answer is the address the gateway sends from.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/settings.h"
#include "common/stop_token.h"
#include "common/stoppable_condition.h"
#include "common/trim.h"
#include "session/session.h"

namespace tarnwick::session {
namespace {

constexpr long kRequestLimitMs = 10'000;
constexpr auto kRetryPause = std::chrono::seconds(2);

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

extern "C" size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

/// The trimmed body of a successful GET of `url` through `proxyURL`; "" on any failure.
std::string askEcho(const std::string& url, const std::string& proxyURL) {
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return {};
  CURL* h = handle.get();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Exactly this proxy for every host, whatever the environment names.
  curl_easy_setopt(h, CURLOPT_PROXY, proxyURL.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kRequestLimitMs);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode result = curl_easy_perform(h);
  // A failed transfer may still have delivered part of the body; use what came.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  bool answered = result == CURLE_OK || result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR ||
                  result == CURLE_OPERATION_TIMEDOUT;
  // Only a success counts: an error page (or a refusal from the local proxy
  // itself) is no exit IP.
  if (!answered || status < 200 || status > 299) return {};
  return trimmed(body);
}

}  // namespace

std::vector<std::string> ipEchoEndpoints() {
  return settings::IPEchoURLs();
}

std::string detectExitIP(int port) {
  initCurlOnce();
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(port);
  for (const std::string& url : ipEchoEndpoints()) {
    std::string ip = askEcho(url, proxyURL);
    if (!ip.empty()) return ip;
  }
  return {};
}

std::string detectExitIPRetry(int port, std::chrono::milliseconds timeout, StopToken stop) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::mutex mu;
  StoppableCondition wake;
  while (std::chrono::steady_clock::now() < deadline && !stop.stop_requested()) {
    std::string ip = detectExitIP(port);
    if (!ip.empty()) return ip;
    // No attempt starts after the deadline, so a pause need not outlast it.
    auto pause = std::min<std::chrono::steady_clock::duration>(kRetryPause, deadline - std::chrono::steady_clock::now());
    std::unique_lock lock(mu);
    wake.wait_for(lock, stop, pause, [] { return false; });
  }
  return {};
}

}  // namespace tarnwick::session
