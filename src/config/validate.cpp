/*
 * Checks and normalizes location and option values typed by the user. Each validator returns an
 * empty Status on success, or a failure whose text quotes the rejected value. NormalizeCountry
 * upper-cases through toUpper and maps one alias, but never validates; ValidateCountry then takes
 * only two ASCII capitals.
 */
#include "config/validate.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/quote.h"
#include "common/utf8.h"
#include "config/upper.h"

namespace tarnwick::config {
namespace {

bool isAsciiUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool isForbiddenInCity(char32_t r) {
  return r < 0x20 || r == '<' || r == '>' || r == '"' || r == '\'' || r == ';';
}

}  // namespace

std::string NormalizeCountry(std::string_view country) {
  std::string upper = toUpper(country);
  // The alias is matched after upper-casing, so "uk" and "Uk" both become "GB".
  if (upper == "UK") return "GB";
  return upper;
}

Status ValidateCountry(std::string_view code) {
  // Length is counted in bytes. "É" is two bytes, so it passes this check and then fails the ASCII
  // capital check.
  if (code.size() != 2) {
    return fail(
        fmt::format("country code must be exactly 2 letters (e.g. US, DE, GB), got {}", quoteGo(code)));
  }
  if (!isAsciiUpper(code[0]) || !isAsciiUpper(code[1])) {
    return fail(fmt::format("country code must be 2 uppercase letters, got {}", quoteGo(code)));
  }
  return {};
}

Status ValidateCity(std::string_view city) {
  // The limit is 100 bytes, not characters. Forty two-byte letters already use 80 of them.
  if (city.size() > 100) return fail("city name too long (max 100 chars)");
  while (!city.empty()) {
    const utf8::Rune rune = utf8::decode(city);
    if (isForbiddenInCity(rune.value)) return fail("city name contains invalid characters");
    city.remove_prefix(rune.width);
  }
  return {};
}

Status ValidateIPType(std::string_view ipType) {
  // An empty type is accepted alongside the three named values.
  if (ipType.empty() || ipType == "residential" || ipType == "datacenter" || ipType == "mix") return {};
  return fail(fmt::format("invalid IP type {} — must be residential, datacenter, or mix", quoteGo(ipType)));
}

Status ValidateFormat(std::string_view value, std::initializer_list<std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return {};
  return fail(fmt::format("invalid format {} — supported: {}", quoteGo(value), fmt::join(allowed, ", ")));
}

}  // namespace tarnwick::config
