/*
 * Parses a proxy user name such as "country-de-city-new_york" into a RouteName, and turns a
 * RouteName back into its canonical key. parseRouteName splits the name at every '-'. It decides
 * from the first part alone whether the name is a route name, then checks the pairs in order and
 * stops at the first problem. setValue checks and normalises one value. basicUserName decodes a
 * Basic credential with OpenSSL's base64 decoder and keeps what comes before the first ':'.
 */
#include "proxy/route_name.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "common/quote.h"
#include "config/validate.h"

namespace tarnwick::proxy {
namespace {

constexpr std::size_t kMaxName = 255;  // what SOCKS5 can carry; HTTP gets no more
constexpr std::size_t kMaxCity = 100;
constexpr std::size_t kMaxSession = 64;
constexpr std::array<std::string_view, 4> kKeys = {"country", "city", "type", "session"};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::vector<std::string_view> splitDashes(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    // Every '-' ends a part, so "a--b" gives "a", "", "b" and "a-" gives "a", "". The result
    // always holds at least one part.
    const auto dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    text.remove_prefix(dash + 1);
  }
}

RouteNameParse malformed(std::string problem) {
  RouteNameParse parse;
  parse.kind = RouteNameParse::Kind::Malformed;
  parse.problem = "Bad route name: " + std::move(problem) + ".";
  return parse;
}

// City names may hold any letter (UTF-8 beyond ASCII too), digits, '.' and
// '_' for a blank; nothing that could mean something to a header or a shell.
bool cityByte(char c) {
  return isAsciiLetter(c) || isDigit(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// A city as the service's catalogue spells it, whatever case the client used:
// "new_york" and "NEW_YORK" give "New York".
std::string titleCase(std::string_view value) {
  std::string city(value.size(), ' ');
  bool wordStart = true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '_') {
      wordStart = true;
      continue;
    }
    // A '_' is left as the ' ' that city was filled with, so each position keeps its place. Only
    // a-z at the start of a word is raised to upper case; the other letters are lowered.
    // "NEW_YORK" gives "New York". Bytes from 0x80 up pass through unchanged.
    city[i] = wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : (wordStart ? c : lower(c));
    wordStart = false;
  }
  return city;
}

// Sets one key's value; an empty text when it is good, else the problem.
std::string setValue(RouteName& name, std::string_view key, std::string_view value) {
  if (key == "country") {
    name.country = config::NormalizeCountry(value);
    if (value.size() != 2 || !isAsciiLetter(value[0]) || !isAsciiLetter(value[1]) ||
        !config::ValidateCountry(name.country))
      return "country must be a two-letter code, got " + quoteGo(value);
  } else if (key == "city") {
    if (value.size() > kMaxCity || !std::all_of(value.begin(), value.end(), cityByte))
      return "city may hold letters, digits, '.' and '_' for a blank, got " + quoteGo(value);
    name.city = titleCase(value);
    if (!config::ValidateCity(name.city)) return "city " + quoteGo(value) + " is not a city name";
  } else if (key == "type") {
    name.type = lowered(value);
    if (name.type != "residential" && name.type != "datacenter" && name.type != "mix")
      return "type must be residential, datacenter or mix, got " + quoteGo(value);
  } else {
    if (value.size() > kMaxSession ||
        !std::all_of(value.begin(), value.end(), [](char c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }))
      return "session may hold up to 64 letters, digits and '_', got " + quoteGo(value);
    name.session = lowered(value);
  }
  return {};
}

}  // namespace

std::string RouteName::key() const {
  std::string out;
  const auto add = [&out](std::string_view k, const std::string& value) {
    if (value.empty()) return;
    // Empty fields are left out. A name with only the city "New York" gives "city-new_york", with
    // its blank turned back into '_'.
    if (!out.empty()) out += '-';
    out.append(k);
    out += '-';
    std::string v = lowered(value);
    std::replace(v.begin(), v.end(), ' ', '_');
    out += v;
  };
  add("country", country);
  add("city", city);
  add("type", type);
  add("session", session);
  return out;
}

RouteNameParse parseRouteName(std::string_view user) {
  const std::vector<std::string_view> parts = splitDashes(user);
  const std::string first = lowered(parts.front());
  // A first part that is no known key gives the default NotRoute. This happens before the length
  // check, so a long user name of another kind is not refused.
  if (std::find(kKeys.begin(), kKeys.end(), first) == kKeys.end()) return {};
  if (user.size() > kMaxName) return malformed("longer than 255 characters");
  // An odd number of parts means a value is missing. "country-de-city" has three parts.
  if (parts.size() % 2 != 0) return malformed("every key needs a value (key-value pairs joined by '-')");

  RouteNameParse parse;
  parse.kind = RouteNameParse::Kind::Route;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    const std::string key = lowered(parts[i]);
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end())
      return malformed("unknown key " + quoteGo(parts[i]) + " (country, city, type, session)");
    // Keys are compared after lowering, so "country-de-COUNTRY-fr" is refused as a duplicate.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return malformed("key " + key + " given twice");
    seen.push_back(key);
    if (parts[i + 1].empty()) return malformed(key + " needs a value");
    if (std::string problem = setValue(parse.name, key, parts[i + 1]); !problem.empty())
      return malformed(std::move(problem));
  }
  return parse;
}

std::optional<std::string> basicUserName(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  constexpr std::string_view kScheme = "basic ";
  if (value.size() <= kScheme.size() || lowered(value.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  value.remove_prefix(kScheme.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // Only whole four-character groups are accepted, up to 4096 characters.
  if (value.empty() || value.size() % 4 != 0 || value.size() > 4 * 1024) return std::nullopt;
  // Every four characters decode to at most three bytes, which gives the buffer size.
  std::vector<unsigned char> decoded(value.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(value.data()),
                                static_cast<int>(value.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes: take them off again.
  std::size_t size = static_cast<std::size_t>(n);
  // An 8-character value ending in "==" decodes with n = 6, and 4 of those bytes are kept.
  if (value.ends_with("==")) {
    size -= 2;
  } else if (value.ends_with('=')) {
    size -= 1;
  }
  const std::string credentials(reinterpret_cast<const char*>(decoded.data()), size);
  // With no ':', find returns npos and the whole of the decoded credentials is taken as the user
  // name.
  return credentials.substr(0, credentials.find(':'));
}

}  // namespace tarnwick::proxy
