/*
 * Turns text into URL path segments and form-encoded query strings. Both escapers share the
 * unreserved-byte test and upper-case percent encoding, and encodeQuery sorts the pairs before
 * escaping each name and value.
 */
#include "api/url_escape.h"

#include <algorithm>

namespace tarnwick::api {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0f]);
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  std::string out;
  // A segment made only of dots would be read as the current or parent directory, so every byte of
  // it is escaped: ".." becomes "%2E%2E".
  const bool dotsOnly = text == "." || text == "..";
  for (unsigned char c : text) {
    if (isUnreserved(c) && !dotsOnly) {
      out.push_back(static_cast<char>(c));
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string escapeQueryValue(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  // The stable sort keeps repeated names in the order given; {("b","1"),("a","x y")} becomes
  // "a=x+y&b=1".
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += escapeQueryValue(name) + "=" + escapeQueryValue(value);
  }
  return out;
}

}  // namespace tarnwick::api
