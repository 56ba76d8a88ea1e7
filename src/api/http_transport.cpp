/*
 * Performs one HTTP exchange over libcurl per HttpClient::send call and turns each failure into a
 * TransportFailure tagged with the stage it reached. send initializes libcurl once, checks that
 * the library loaded, then parses the URL and builds the header list before it creates an easy
 * handle, so a bad URL fails before any network activity. unique_ptr handles free the URL, the
 * header list and the easy handle on every return path.
 */
#include "api/http_transport.h"

#include <curl/curl.h>

#include "api/curl_library.h"

#include <memory>
#include <mutex>

namespace tarnwick::api {
namespace {

class CurlCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "curl"; }
  std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
};

void initCurlOnce() {
  static std::once_flag once;
  // call_once runs the global init a single time even when the first sends race; its result is
  // ignored, and a missing library is caught by CurlLoadError right after.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

tl::unexpected<TransportFailure> failure(TransportStage stage, std::string text, CURLcode code = CURLE_OK) {
  return tl::unexpected<TransportFailure>(
      TransportFailure{stage, Error(std::move(text), std::error_code(code, curlCategory()))});
}

// Returning the full byte count tells libcurl every byte was taken; any other value would abort
// the transfer with a write error.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The URL is parsed up front (without touching dot segments, like the
// request path itself) so that a bad one is told apart from a failed send.
tl::expected<UrlHandle, TransportFailure> parseUrl(const std::string& url) {
  UrlHandle parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return failure(TransportStage::CreateRequest, "out of memory");
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return failure(TransportStage::CreateRequest, curl_url_strerror(rc));
  return parsed;
}

tl::expected<HeaderList, TransportFailure> headerList(const HttpRequest& request) {
  HeaderList list(nullptr, curl_slist_free_all);
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // release() comes before reset() because the grown list keeps the same head node once it
    // exists, and reset alone would free the list it is handed.
    list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return failure(TransportStage::Send, "out of memory");
  }
  // An empty Expect header stops libcurl from adding "Expect: 100-continue" to larger POST bodies,
  // so the body goes out without waiting for an interim answer.
  if (!add("Expect:")) return failure(TransportStage::Send, "out of memory");
  return list;
}

void setMethod(CURL* h, const HttpRequest& request) {
  if (request.method == "GET") return;
  if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // POSTFIELDS keeps only the pointer, so the data must live until perform; request.body does,
    // and the absent case posts zero bytes from a literal.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
    return;
  }
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->c_str());
  }
}

}  // namespace

const std::error_category& curlCategory() {
  static const CurlCategory category;
  return category;
}

tl::expected<HttpResponse, TransportFailure> HttpClient::send(const HttpRequest& request) const {
  initCurlOnce();
  if (const char* missing = CurlLoadError()) return failure(TransportStage::Send, missing);
  auto url = parseUrl(request.url);
  if (!url) return tl::unexpected(url.error());
  auto headers = headerList(request);
  if (!headers) return tl::unexpected(headers.error());
  EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return failure(TransportStage::Send, "cannot create an HTTP handle");
  CURL* h = handle.get();

  HttpResponse response;
  // Zeroed, so an empty first byte after a failure means libcurl wrote no detail and
  // curl_easy_strerror supplies the text instead.
  char detail[CURL_ERROR_SIZE] = {};
  // One limit caps both connecting and the whole transfer: with the default 15000 ms, a call ends
  // 15 s after it starts, even in the middle of a download.
  const long limitMs = static_cast<long>(timeout_.count());
  curl_easy_setopt(h, CURLOPT_CURLU, url->get());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
  if (proxy_ == ProxyUse::None) {
    // libcurl reads the proxy variables unless told otherwise.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
  setMethod(h, request);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // The status is read even after a failure: a non-zero value means a status line arrived, which
  // picks ReadResponse over Send.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(rc);
    // With a status line in hand the failure happened while reading the answer.
    return failure(status > 0 ? TransportStage::ReadResponse : TransportStage::Send, std::move(text), rc);
  }
  // Every status, 4xx and 5xx included, is a successful transport result; judging it is left to
  // the caller.
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace tarnwick::api
