/*
 * Reads durations such as "1h30m" as pairs of a whole number and one unit letter, summed into
 * seconds. --rotate-every and the other duration flags share this parser and differ only in the
 * flag named by the error.
 */
#include "cli/rotate_every.h"

#include <cstdint>
#include <string>

namespace tarnwick::cli {
namespace {

// Beyond any period that makes sense; keeps the sums far from overflowing.
constexpr std::int64_t kLongestSeconds = 366LL * 24 * 3600;

std::int64_t unitSeconds(char unit) {
  switch (unit) {
    case 'h':
      return 3600;
    case 'm':
      return 60;
    case 's':
      return 1;
    default:
      return 0;
  }
}

}  // namespace

Result<std::chrono::seconds> parseRotateEvery(std::string_view text) {
  return parseDuration(text, "--rotate-every");
}

Result<std::chrono::seconds> parseDuration(std::string_view text, std::string_view flag) {
  const auto invalid = [&] {
    return fail("invalid " + std::string(flag) + " \"" + std::string(text) +
                "\": use a duration such as 90s, 10m or 1h");
  };
  std::int64_t total = 0;
  std::size_t at = 0;
  // Each pass reads digits, then exactly one of h, m or s: "1h30m" gives 3600 + 1800 = 5400 s.
  // "90" fails for lack of a unit, "m" for lack of digits, and "0s" at the check below. Capping
  // both number and total at 366 days keeps number * 3600 well inside int64.
  while (at < text.size()) {
    std::int64_t number = 0;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      number = number * 10 + (text[at] - '0');
      if (number > kLongestSeconds) return invalid();
      ++at;
    }
    if (at == digits || at == text.size()) return invalid();
    const std::int64_t unit = unitSeconds(text[at++]);
    if (unit == 0) return invalid();
    total += number * unit;
    if (total > kLongestSeconds) return invalid();
  }
  if (total < 1) return invalid();
  return std::chrono::seconds(total);
}

}  // namespace tarnwick::cli
