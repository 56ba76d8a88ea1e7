// The control server's reading of a /connect query ("country=de&city=...").
// The query text is split and percent-decoded by cpp-httplib as the server does.
//
// Holds for any bytes: no crash, no exception, no sanitizer report, and
// - the country is normalised (valid UTF-8, normalising it again changes nothing);
// - the city has no white space at either end;
// - the IP type is the default when none was given, else lower-case ASCII
//   without white space at either end;
// - sticky is set exactly by "sticky=1";
// - the request body the client sends encodes and parses back to the same
//   request (texts that are not UTF-8 come back with U+FFFD, as sent).
#include <httplib.h>

#include <string>

#include "api/json_codec.h"
#include "common/utf8.h"
#include "config/validate.h"
#include "control/connect_query.h"
#include "fuzz_check.h"

using namespace tarnwick;

namespace {

constexpr std::string_view kDefaultType = "residential";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isTrimmed(std::string_view text) {
  return text.empty() || (!isSpace(text.front()) && !isSpace(text.back()));
}

void checkRequest(const httplib::Request& req, const api::SessionCreateRequest& request) {
  FUZZ_CHECK(utf8::isValid(request.Country));
  FUZZ_CHECK(config::NormalizeCountry(request.Country) == request.Country);
  FUZZ_CHECK(isTrimmed(request.City));
  if (req.get_param_value("iptype").find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
    FUZZ_CHECK(request.Type == kDefaultType);
  } else {
    FUZZ_CHECK(isTrimmed(request.Type) && !request.Type.empty());
    for (const char c : request.Type) FUZZ_CHECK(c < 'A' || c > 'Z');
  }
  FUZZ_CHECK(request.Sticky == (req.get_param_value("sticky") == "1"));
}

void checkBody(const api::SessionCreateRequest& request) {
  const std::string body = api::toJson(request).dump(-1, ' ', false, api::Json::error_handler_t::replace);
  const auto parsed = api::parseJson(body);
  FUZZ_CHECK(parsed.has_value());
  api::SessionCreateRequest sent;
  FUZZ_CHECK(api::decodeRecord(*parsed, sent).has_value());
  if (utf8::isValid(request.Country) && utf8::isValid(request.City) && utf8::isValid(request.Type)) {
    FUZZ_CHECK(sent == request);
  }
  FUZZ_CHECK(utf8::isValid(sent.City) && utf8::isValid(sent.Type));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  httplib::Request req;
  httplib::detail::parse_query_text(std::string(fuzzInput(data, size)), req.params);
  const api::SessionCreateRequest request = control::connectRequestOf(req, kDefaultType);
  checkRequest(req, request);
  checkBody(request);
  return 0;
}
