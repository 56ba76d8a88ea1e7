// One HTTP request through the session's own local proxy, with libcurl.
#include "mcp/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/trim.h"

namespace tarnwick::mcp {
namespace {

// The whole transfer may take two minutes (120,000 ms); connecting alone may take 30 seconds.
constexpr long kTimeLimitMs = 120'000;
constexpr long kConnectLimitMs = 30'000;

// These deleters free the handle and header list on every return path of fetchThrough, failures
// included.
struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The three callbacks share this state through their user pointer. It lives on fetchThrough's
// stack, which outlasts curl_easy_perform.
struct Transfer {
  FetchResponse response;
  std::size_t maxBody = 0;
  StopToken stop;
};

// These are the characters allowed in an HTTP header name. Spaces, colons and control characters
// fail.
bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Only ASCII letters are lowered, so the result does not depend on the locale.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// With maxBody 10, 8 bytes kept and a 5-byte chunk, room is 2: two bytes are appended, cut is set,
// and 0 is returned. curl then ends with CURLE_WRITE_ERROR, which fetchThrough accepts when cut is
// set. A chunk that exactly fills the room is not a cut.
extern "C" size_t keepBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string& body = transfer.response.body;
  // The min keeps the subtraction from going below zero.
  const std::size_t room = transfer.maxBody - std::min(transfer.maxBody, body.size());
  body.append(data, std::min(n, room));
  if (n > room) {
    // Enough is kept: stop the transfer rather than pay for bytes nobody reads.
    transfer.response.cut = true;
    return 0;
  }
  return n;
}

// curl calls this for every header line, the blank line that closes the headers included. That
// line has no colon and is ignored. Returning less than size * count would abort the transfer.
extern "C" size_t keepHeader(char* data, size_t size, size_t count, void* user) {
  auto& headers = static_cast<Transfer*>(user)->response.headers;
  const std::string_view line(data, size * count);
  // Each status line starts the headers of a new answer (after a 100 Continue, say).
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(lowered(std::string(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which fetchThrough reports
// as a stop. curl calls this only because NOPROGRESS is turned off below.
extern "C" int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

void initCurlOnce() {
  static std::once_flag once;
  // curl_global_init must not run at the same time on several threads, so it runs once for the
  // whole process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string requestProblem(const FetchRequest& request) {
  const std::string scheme = lowered(request.url.substr(0, request.url.find(':')));
  if (request.url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    return "The url must be an http:// or https:// URL.";
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
      return fmt::format("The header name \"{}\" is not valid: use letters, digits and - only.", name);
    }
    // The explicit length 3 includes the NUL, which a plain C string would end before.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fmt::format("The value of header {} holds a line break: a header value is one line.", name);
    }
  }
  return {};
}

Result<FetchResponse> fetchThrough(const std::string& proxyURL, const FetchRequest& request,
                                   std::size_t maxBody, StopToken stop, const std::string& proxyUser) {
  initCurlOnce();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return fail("cannot start an HTTP request");
  CURL* h = handle.get();
  // curl keeps a pointer to transfer until curl_easy_perform returns.
  Transfer transfer{.response = {}, .maxBody = maxBody, .stop = std::move(stop)};

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : fmt::format("{}: {}", name, value);
    // On failure, the old list is still owned and freed on return. On success, grown heads the
    // whole list, so ownership moves to it without freeing anything.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return fail("cannot build the request headers");
    (void)headers.release();
    headers.reset(grown);
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The transfer is limited to http and https, whatever the URL names.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Exactly this proxy for every host, whatever the environment names.
  curl_easy_setopt(h, CURLOPT_PROXY, proxyURL.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // An empty exclusion list sends every host, local ones included, through the proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!proxyUser.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    // The proxy user name names a route. The password is sent empty.
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, "");
  }
  // This keeps the proxy's own CONNECT answer out of keepHeader, so it sees only the server's
  // headers.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A 3xx answer comes back as it is, Location header included.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // No signals are used for timeouts; signals are not usable in a threaded program.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeLimitMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // An empty string lets curl advertise and decode every encoding it supports. The kept body and
  // its limit then count decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A POST with no body still sends Content-Length 0. curl does not copy POSTFIELDS, so
  // request.body must outlive the perform call, and it does.
  if (!request.body.empty() || request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkStop);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(h);
  if (result == CURLE_ABORTED_BY_CALLBACK) return fail("the request was stopped");
  // A write error caused by our own cut counts as success.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.response.cut)) {
    return fail(curl_easy_strerror(result));
  }
  // The status is read after the transfer, so a cut body still reports the status it arrived with.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace tarnwick::mcp
