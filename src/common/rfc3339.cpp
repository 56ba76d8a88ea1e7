/*
 * Parses a fixed-layout RFC 3339 timestamp into UTC seconds. The date and time fields sit at fixed
 * offsets, followed by an optional fraction and a required zone. Each field is read with `digits`
 * and each separator is checked with `charAt`. Both helpers refuse positions past the end, so
 * short text fails without reading out of bounds.
 */
#include "common/rfc3339.h"

#include <cctype>

namespace tarnwick {
namespace {

// Reads exactly `width` decimal digits at text[pos].
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool charAt(std::string_view text, std::size_t pos, std::string_view allowed) {
  return pos < text.size() && allowed.find(text[pos]) != std::string_view::npos;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view text) {
  using namespace std::chrono;
  // All six fields are read before any separator is checked. Text shorter than 19 bytes already
  // fails here.
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!charAt(text, 4, "-") || !charAt(text, 7, "-") || !charAt(text, 10, "Tt") || !charAt(text, 13, ":") ||
      !charAt(text, 16, ":")) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // A second of 60 is accepted for leap seconds and is simply added on, so "2024-12-31T23:59:60Z"
  // comes out as the next day's midnight.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  // Fraction digits are skipped and dropped: "12:00:00.999Z" gives 12:00:00. A dot with no digits
  // after it is rejected.
  if (charAt(text, pos, ".")) {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == start) return std::nullopt;
  }
  seconds offset{0};
  if (charAt(text, pos, "Zz")) {
    ++pos;
  } else if (charAt(text, pos, "+-")) {
    const auto offHours = digits(text, pos + 1, 2), offMinutes = digits(text, pos + 4, 2);
    if (!offHours || !offMinutes || !charAt(text, pos + 3, ":") || *offHours > 23 || *offMinutes > 59) {
      return std::nullopt;
    }
    offset = hours{*offHours} + minutes{*offMinutes};
    // "+02:00" gives an offset of 7200 s. Subtracting it below turns 14:00:00+02:00 into 12:00:00
    // UTC.
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Any byte after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
}

}  // namespace tarnwick
