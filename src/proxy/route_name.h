#pragma once

// The route a client names in its proxy user name ("country-de-city-new_york"):
// a '-'-joined list of key-value pairs, read strictly.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::proxy {

/// A route by its place. Empty fields take the proxy's own route's value.
struct RouteName {
  std::string country{};  ///< two upper-case letters ("UK" read as "GB")
  std::string city{};     ///< each word capitalised ("new_york" gives "New York")
  std::string type{};     ///< "residential", "datacenter" or "mix"
  std::string session{};  ///< lower case; a separate sticky route of the same place

  /// The canonical name, lower case, keys in a fixed order: one route per key.
  [[nodiscard]] std::string key() const;
  bool operator==(const RouteName&) const = default;
};

/// What a proxy user name says.
struct RouteNameParse {
  enum class Kind {
    NotRoute,   ///< not a route name at all (no user name, or one of another kind)
    Route,      ///< `name` holds the route
    Malformed,  ///< begins like a route name but does not parse: `problem` says why
  };
  Kind kind = Kind::NotRoute;
  RouteName name;
  std::string problem;  ///< one line, for the client
};

/// Reads a proxy user name. It is a route name when its first key is one of
/// country, city, type, session (in any case); then every pair must parse:
/// known keys, each at most once, with a value each (a two-letter country, a
/// city of letters, digits, '.' and '_', a known IP type, a session id of
/// letters, digits and '_').
RouteNameParse parseRouteName(std::string_view user);

/// The user name of a "Basic" Proxy-Authorization value (before the first
/// ':' of the decoded credentials; the password is not looked at), or none
/// when the value is not Basic credentials.
std::optional<std::string> basicUserName(std::string_view headerValue);

}  // namespace tarnwick::proxy
