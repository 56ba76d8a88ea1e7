// The reading of route names in proxy user names.

#include "proxy/route_name.h"

#include <gtest/gtest.h>

namespace tarnwick::proxy {
namespace {

using Kind = RouteNameParse::Kind;

// The keys match without regard to case. The country becomes upper case, with uk mapped to GB. In
// a city, underscores become spaces and the first letter of each word becomes upper case. Type and
// session become lower case. The key lists fields in a fixed order, country, city, type and then
// session, in lower case with underscores kept, so "city-new_york-country-us" gives
// "country-us-city-new_york".
TEST(RouteName, RoutesAndTheirKeys) {
  struct Case {
    std::string user;
    RouteName name;
    std::string key;
  };
  const Case cases[] = {
      {"country-de", {.country = "DE"}, "country-de"},
      {"COUNTRY-De", {.country = "DE"}, "country-de"},
      {"country-uk", {.country = "GB"}, "country-gb"},
      {"city-new_york-country-us", {.country = "US", .city = "New York"}, "country-us-city-new_york"},
      {"city-NEW_YORK-country-us", {.country = "US", .city = "New York"}, "country-us-city-new_york"},
      {"country-fr-city-saint.denis", {.country = "FR", .city = "Saint.denis"}, "country-fr-city-saint.denis"},
      {"country-de-city-M\xc3\xbcnchen", {.country = "DE", .city = "M\xc3\xbcnchen"}, "country-de-city-m\xc3\xbcnchen"},
      {"type-Datacenter", {.type = "datacenter"}, "type-datacenter"},
      {"country-jp-type-mix-session-Abc_1", {.country = "JP", .type = "mix", .session = "abc_1"},
       "country-jp-type-mix-session-abc_1"},
      {"session-42", {.session = "42"}, "session-42"},
  };
  for (const auto& c : cases) {
    const RouteNameParse parse = parseRouteName(c.user);
    // Printing the problem on failure shows why a name that should be a route was refused.
    ASSERT_EQ(parse.kind, Kind::Route) << c.user << ": " << parse.problem;
    EXPECT_EQ(parse.name, c.name) << c.user;
    EXPECT_EQ(parse.name.key(), c.key) << c.user;
  }
}

// A name is not a route when its first hyphen-separated part is not a known key. That covers a
// plain word, a word before a key, an empty first part, or a key joined into a longer word.
TEST(RouteName, OtherUserNamesAreNoRouteNames) {
  for (const std::string user : {"", "alice", "user-country-de", "countryman", "Bob-country-de", "-country-de",
                                 "_", "c"}) {
    const RouteNameParse parse = parseRouteName(user);
    EXPECT_EQ(parse.kind, Kind::NotRoute) << user;
    // A name that is not a route leaves every field empty.
    EXPECT_EQ(parse.name, RouteName{}) << user;
  }
}

// Once the first part is a known key, any later fault makes the whole name Malformed rather than
// not a route. Limits shown here: a session of 65 characters and a city of 101 are refused. A
// whole name of 16 + 250 = 266 characters reports the 255 limit instead of the city limit. An
// empty key between two hyphens is an unknown key "".
TEST(RouteName, MalformedNamesSayWhy) {
  struct Case {
    std::string user;
    std::string problemPart;
  };
  const Case cases[] = {
      {"country", "every key needs a value"},
      {"country-de-city", "every key needs a value"},
      {"country-", "country needs a value"},
      {"country-deu", "two-letter code"},
      {"country-d1", "two-letter code"},
      {"country-de-colour-red", "unknown key \"colour\""},
      {"type-fast", "type must be residential, datacenter or mix, got \"fast\""},
      {"country-de-country-fr", "key country given twice"},
      {"Country-de-COUNTRY-fr", "key country given twice"},
      {"city-new york", "city may hold"},
      {"city-a;b", "city may hold"},
      {"city-a\r\nX", "city may hold"},
      {"session-a.b", "session may hold"},
      {"session-" + std::string(65, 'a'), "session may hold"},
      {"city-" + std::string(101, 'a'), "city may hold"},
      {"country-de-city-" + std::string(250, 'a'), "longer than 255"},
      {"country-de--x", "unknown key \"\""},
  };
  for (const auto& c : cases) {
    const RouteNameParse parse = parseRouteName(c.user);
    EXPECT_EQ(parse.kind, Kind::Malformed) << c.user;
    // Only part of each message is matched, so the wording around it can change without breaking
    // these cases.
    EXPECT_NE(parse.problem.find(c.problemPart), std::string::npos) << c.user << ": " << parse.problem;
    EXPECT_TRUE(parse.problem.starts_with("Bad route name: ")) << parse.problem;
    // The problem text never carries CR or LF, not even when the input held them.
    EXPECT_EQ(parse.problem.find_first_of("\r\n"), std::string::npos) << parse.problem;
  }
}

// The scheme matches without regard to case, and spaces around and between the parts are skipped.
// The decoded payload is cut at its first colon. No colon gives the whole payload, a leading colon
// gives an empty name, and another scheme, a missing payload or an undecodable payload gives
// nullopt.
TEST(RouteName, BasicCredentialsGiveTheUserName) {
  struct Case {
    std::string value;
    std::optional<std::string> user;
  };
  const Case cases[] = {
      {"Basic Y291bnRyeS1kZTo=", "country-de"},          // "country-de:"
      {"basic Y291bnRyeS1kZQ==", "country-de"},          // no colon at all
      {"  Basic   Y291bnRyeS1kZTpzZWNyZXQ=  ", "country-de"},  // "country-de:secret"
      {"Basic OnB3", ""},                                // ":pw"
      {"Bearer Y291bnRyeS1kZTo=", std::nullopt},
      {"Basic", std::nullopt},
      {"Basic !!!!", std::nullopt},
      {"Basic abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(basicUserName(c.value), c.user) << c.value;
}

}  // namespace
}  // namespace tarnwick::proxy
