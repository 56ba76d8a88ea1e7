/*
 * Parses RFC 3339 timestamps field by field into a UTC system_clock instant, and formats the time
 * since such a start as a short age. digits and expect advance a shared cursor and fail on any
 * mismatch; zoneOffset must use up the rest of the text, so nothing may trail the offset.
 */
#include "cli/session_duration.h"

#include <fmt/format.h>

#include <cstddef>

namespace tarnwick::cli {
namespace {

// Reads exactly `width` digits at text[at], advancing at.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t width) {
  // Too few characters left fails before anything is read, and the cursor moves only on success.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += width;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "Z" or "+hh:mm" / "-hh:mm" at text[at], to the end of the text.
std::optional<std::chrono::minutes> zoneOffset(std::string_view text, std::size_t at) {
  // substr(at) compares the whole remainder, so "Z" with anything after it fails here and then
  // fails the sign check.
  if (text.substr(at) == "Z") return std::chrono::minutes(0);
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const int sign = text[at] == '-' ? -1 : 1;
  ++at;
  auto hours = digits(text, at, 2);
  if (!hours || !expect(text, at, ':')) return std::nullopt;
  auto minutes = digits(text, at, 2);
  if (!minutes || at != text.size() || *hours > 23 || *minutes > 59) return std::nullopt;
  // Example: "-05:30" gives -(5*60+30) = -330 minutes.
  return std::chrono::minutes(sign * (*hours * 60 + *minutes));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t width = 0;
    std::int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates to nanoseconds.
      if (width < 9) value = value * 10 + (text[at] - '0'), ++width;
      ++at;
    }
    if (width == 0) return std::nullopt;
    // Scales up to nanoseconds: ".5" reads width 1, value 5, and becomes 500000000 ns.
    for (std::size_t i = width; i < 9; ++i) value *= 10;
    fraction = nanoseconds(value);
  }
  const auto offset = zoneOffset(text, at);
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() rejects days such as February 30; a second of 60 is accepted and carries into the
  // next minute.
  if (!offset || !date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
  // Subtracting the offset gives UTC: 10:20 at +01:00 becomes 09:20.
  return time_point_cast<system_clock::duration>(local - *offset);
}

std::string sessionDuration(std::string_view startTime, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto start = parseRFC3339(startTime);
  if (!start) return "?";
  const auto elapsed = now > *start ? now - *start : system_clock::duration::zero();
  if (elapsed < minutes(1)) return fmt::format("{}s", duration_cast<seconds>(elapsed).count());
  // duration_cast truncates, so 119 seconds shows as "1m".
  if (elapsed < hours(1)) return fmt::format("{}m", duration_cast<minutes>(elapsed).count());
  const auto wholeHours = duration_cast<hours>(elapsed);
  // Example: 3h5m40s splits into 3 whole hours and 5 minutes of the remaining 5m40s; the seconds
  // are dropped.
  return fmt::format("{}h{}m", wholeHours.count(), duration_cast<minutes>(elapsed - wholeHours).count());
}

}  // namespace tarnwick::cli
