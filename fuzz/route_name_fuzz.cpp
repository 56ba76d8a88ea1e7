// The local proxy's reading of route names in proxy user names and of Basic
// credentials.
//
// Holds for any bytes: no crash or sanitizer report, and
// - a route parses to a country of two upper-case letters (or none), a known IP
//   type (or none), a city and session of the allowed characters, and a key
//   that parses back to the same route;
// - a name is a route name or malformed exactly when its first key is a route
//   key, and a malformed one has a one-line problem;
// - the user name of Basic credentials has no ':' in it.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "proxy/route_name.h"

using namespace tarnwick::proxy;

namespace {

bool firstKeyIsRouteKey(std::string_view user) {
  std::string first(user.substr(0, user.find('-')));
  std::transform(first.begin(), first.end(), first.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return first == "country" || first == "city" || first == "type" || first == "session";
}

void checkRoute(const RouteName& name) {
  FUZZ_CHECK(name.country.empty() ||
             (name.country.size() == 2 && std::all_of(name.country.begin(), name.country.end(),
                                                      [](char c) { return c >= 'A' && c <= 'Z'; })));
  FUZZ_CHECK(name.type.empty() || name.type == "residential" || name.type == "datacenter" || name.type == "mix");
  FUZZ_CHECK(name.city.find_first_of("\r\n-;'\"<>") == std::string::npos);
  FUZZ_CHECK(std::all_of(name.session.begin(), name.session.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }));
  const RouteNameParse again = parseRouteName(name.key());
  if (name == RouteName{}) return;
  FUZZ_CHECK(again.kind == RouteNameParse::Kind::Route);
  FUZZ_CHECK(again.name.key() == name.key());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzInput(data, std::min<std::size_t>(size, 1024));
  const RouteNameParse parse = parseRouteName(bytes);
  FUZZ_CHECK((parse.kind != RouteNameParse::Kind::NotRoute) == firstKeyIsRouteKey(bytes));
  if (parse.kind == RouteNameParse::Kind::Route) checkRoute(parse.name);
  if (parse.kind == RouteNameParse::Kind::Malformed) {
    FUZZ_CHECK(!parse.problem.empty() && parse.problem.find_first_of("\r\n") == std::string::npos);
  }
  if (const auto user = basicUserName(bytes)) FUZZ_CHECK(user->find(':') == std::string::npos);
  return 0;
}
