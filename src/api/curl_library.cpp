// The libcurl functions the program calls, forwarding to the system's libcurl,
// loaded with dlopen on the first call (curl_library.h). Where it cannot be
// loaded each call fails as libcurl's own calls fail (a null handle,
// CURLE_FAILED_INIT), and curl_easy_strerror says why.
//
// These definitions stay inside the program: nothing the program links
// exports them, and the loaded libcurl binds its own calls to itself
// (RTLD_LOCAL).
#define CURL_DISABLE_TYPECHECK  // curl_easy_setopt and _getinfo are defined here, not checked
#include "api/curl_library.h"

#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "common/shared_library.h"

namespace tarnwick::api {
namespace {

#if defined(__APPLE__)
constexpr const char* kCurlLibrary = "/usr/lib/libcurl.4.dylib";
#else
constexpr const char* kCurlLibrary = "libcurl.so.4";
#endif

struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) urlCleanup = nullptr;
  decltype(&curl_url_set) urlSet = nullptr;
  decltype(&curl_url_strerror) urlStrerror = nullptr;
  std::string error;  // empty once every entry point is there
};

Curl load() {
  Curl c;
  Result<void*> library = openSharedLibrary(kCurlLibrary);
  if (!library) {
    c.error = library.error().text();
    return c;
  }
  void* h = *library;
  const bool complete =
      findFunction(h, "curl_global_init", c.globalInit) && findFunction(h, "curl_easy_init", c.easyInit) &&
      findFunction(h, "curl_easy_cleanup", c.easyCleanup) &&
      findFunction(h, "curl_easy_setopt", c.easySetopt) &&
      findFunction(h, "curl_easy_getinfo", c.easyGetinfo) &&
      findFunction(h, "curl_easy_perform", c.easyPerform) &&
      findFunction(h, "curl_easy_strerror", c.easyStrerror) &&
      findFunction(h, "curl_slist_append", c.slistAppend) &&
      findFunction(h, "curl_slist_free_all", c.slistFreeAll) && findFunction(h, "curl_url", c.url) &&
      findFunction(h, "curl_url_cleanup", c.urlCleanup) && findFunction(h, "curl_url_set", c.urlSet) &&
      findFunction(h, "curl_url_strerror", c.urlStrerror);
  if (!complete) c.error = std::string(kCurlLibrary) + " lacks a function the program calls";
  return c;
}

const Curl& curl() {
  static const Curl loaded = load();
  return loaded;
}

bool loaded() {
  return curl().error.empty();
}

}  // namespace

const char* CurlLibraryName() {
  return kCurlLibrary;
}

const char* CurlLoadError() {
  return loaded() ? nullptr : curl().error.c_str();
}

}  // namespace tarnwick::api

using tarnwick::api::curl;
using tarnwick::api::loaded;

// libcurl's header fixes these signatures: the last named parameter is an enum,
// which Clang warns about for va_start, though int-sized enums pass unchanged.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  return loaded() ? curl().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  return loaded() ? curl().easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (loaded()) curl().easyCleanup(handle);
}

// libcurl reads the one argument by the option's type, which its number tells.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!loaded()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code = CURLE_OK;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = curl().easySetopt(handle, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    code = curl().easySetopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = curl().easySetopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!loaded()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easyGetinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) {
  return loaded() ? curl().easyPerform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  return loaded() ? curl().easyStrerror(code) : curl().error.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return loaded() ? curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (loaded()) curl().slistFreeAll(list);
}

CURLU* curl_url() {
  return loaded() ? curl().url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (loaded()) curl().urlCleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
  return loaded() ? curl().urlSet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  return loaded() ? curl().urlStrerror(code) : curl().error.c_str();
}

}  // extern "C"
