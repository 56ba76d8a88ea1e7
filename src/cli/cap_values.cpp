/*
 * Parses the --max-bytes and --max-spend values. Both trim blanks and reject a leading minus.
 * numberPrefix takes the leading digits with an optional point, and decimalOf turns them into a
 * whole part plus millionths, so floating point appears only in the final dollar amount. Byte
 * sizes then look up the unit suffix case-insensitively and multiply with overflow checks in
 * bytesOf. Dollar amounts must be nothing but the number after an optional "$".
 */
#include "cli/cap_values.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <optional>

#include "common/quote.h"
#include "common/trim.h"

namespace tarnwick::cli {
namespace {

// Fraction digits beyond these are dropped: a millionth of a unit is below any
// cap that matters, and the arithmetic stays within 64 bits.
constexpr std::size_t kFractionDigits = 6;
constexpr std::uint64_t kFractionScale = 1'000'000;

// name is compared with the trimmed, lower-cased suffix. The empty name matches a bare number, so
// "1048576" is read as bytes.
struct Unit {
  std::string_view name;  // lower case, as matched
  std::string_view shown;
  std::uint64_t multiplier;
};

constexpr std::uint64_t kKi = 1024;
constexpr std::array<Unit, 14> kUnits = {{
    {"", "B", 1},
    {"b", "B", 1},
    {"kb", "KB", 1000},
    {"mb", "MB", 1000 * 1000},
    {"gb", "GB", 1000 * 1000 * 1000},
    {"tb", "TB", 1000ull * 1000 * 1000 * 1000},
    {"k", "KiB", kKi},
    {"m", "MiB", kKi* kKi},
    {"g", "GiB", kKi* kKi* kKi},
    {"t", "TiB", kKi* kKi* kKi* kKi},
    {"kib", "KiB", kKi},
    {"mib", "MiB", kKi* kKi},
    {"gib", "GiB", kKi* kKi* kKi},
    {"tib", "TiB", kKi* kKi* kKi* kKi},
}};

// A non-negative decimal number: whole part and the first fraction digits, scaled.
struct Decimal {
  std::uint64_t whole = 0;
  std::uint64_t millionths = 0;
  bool tooLarge = false;
  [[nodiscard]] bool zero() const { return whole == 0 && millionths == 0; }
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The digits at the start of text ("12.5" of "12.5GB"); none when it holds no digit.
std::optional<std::string_view> numberPrefix(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && isDigit(text[end])) ++end;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  const std::string_view number = text.substr(0, end);
  // ".5" and "5." are accepted, but a lone "." or text with no leading number is refused.
  if (std::none_of(number.begin(), number.end(), isDigit)) return std::nullopt;
  return number;
}

Decimal decimalOf(std::string_view number) {
  Decimal d;
  const std::size_t point = number.find('.');
  for (char c : number.substr(0, point)) {
    if (__builtin_mul_overflow(d.whole, 10u, &d.whole) ||
        __builtin_add_overflow(d.whole, c - '0', &d.whole)) {
      d.tooLarge = true;
      return d;
    }
  }
  if (point == std::string_view::npos) return d;
  std::uint64_t scale = kFractionScale;
  // Only the first six fraction digits count, and each digit gets a tenth of the previous scale:
  // "0.25" gives 2*100000 + 5*10000 = 250000 millionths.
  for (char c : number.substr(point + 1, kFractionDigits)) {
    scale /= 10;
    d.millionths += static_cast<std::uint64_t>(c - '0') * scale;
  }
  return d;
}

const Unit* unitNamed(std::string_view typed) {
  std::string lower(trimmed(typed));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found =
      std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.name == lower; });
  return found == kUnits.end() ? nullptr : &*found;
}

// whole * multiplier + millionths * multiplier / 10^6, or none beyond 2^63-1.
std::optional<std::int64_t> bytesOf(const Decimal& d, std::uint64_t multiplier) {
  std::uint64_t bytes = 0;
  if (d.tooLarge || __builtin_mul_overflow(d.whole, multiplier, &bytes)) return std::nullopt;
  // multiplier / 10^6 first where it divides evenly, so the product stays small.
  const std::uint64_t part = multiplier % kFractionScale == 0 ? d.millionths * (multiplier / kFractionScale)
                                                              : d.millionths * multiplier / kFractionScale;
  // For "1.5GiB", whole 1 times 1073741824 is 1073741824. The multiplier does not divide by 10^6,
  // so part = 500000 * 1073741824 / 10^6 = 536870912, and the total is 1610612736.
  if (__builtin_add_overflow(bytes, part, &bytes)) return std::nullopt;
  // Anything that would not fit the signed result is rejected.
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

tl::unexpected<Error> invalid(std::string_view flag, std::string_view text, std::string_view why) {
  return fail(fmt::format("invalid {} {}: {}", flag, quoteGo(text), why));
}

}  // namespace

Result<ByteSize> parseByteSize(std::string_view text) {
  constexpr std::string_view kFlag = "--max-bytes";
  const std::string value = trimmed(text);
  // Checked here because numberPrefix would see no leading digit in "-5" and give only the generic
  // format error.
  if (value.starts_with('-')) return invalid(kFlag, text, "must be more than zero");
  const std::optional<std::string_view> number = numberPrefix(value);
  if (!number) return invalid(kFlag, text, "expected a size such as 500MB, 2GiB or 1048576");
  // The text after the number is the unit. unitNamed trims it, so "2 GiB" and "2GiB" both parse.
  const std::string_view unitText = std::string_view(value).substr(number->size());
  const Unit* unit = unitNamed(unitText);
  if (unit == nullptr) {
    return invalid(kFlag, text,
                   fmt::format("unknown unit {} (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)",
                               quoteGo(trimmed(unitText))));
  }
  const Decimal decimal = decimalOf(*number);
  if (decimal.zero()) return invalid(kFlag, text, "must be more than zero");
  const std::optional<std::int64_t> bytes = bytesOf(decimal, unit->multiplier);
  if (!bytes) return invalid(kFlag, text, "too large");
  // A positive fraction can still come to zero bytes. For example, "0.5B" has multiplier 1, so
  // part = 500000 * 1 / 10^6 = 0.
  if (*bytes == 0) return invalid(kFlag, text, "must be at least 1 byte");
  // The label echoes the number as typed with the unit's display name, so "1.5gib" is shown as
  // "1.5 GiB".
  return ByteSize{*bytes, fmt::format("{} {}", *number, unit->shown)};
}

Result<double> parseUSD(std::string_view text) {
  constexpr std::string_view kFlag = "--max-spend";
  const std::string kept = trimmed(text);
  std::string_view value = kept;
  if (value.starts_with('-')) return invalid(kFlag, text, "must be more than zero");
  if (value.starts_with('$')) value.remove_prefix(1);
  const std::optional<std::string_view> number = numberPrefix(value);
  // No suffix is allowed here, so "5USD" is refused because the number covers only part of the
  // text.
  if (!number || number->size() != value.size()) {
    return invalid(kFlag, text, "expected an amount in US dollars such as 0.50");
  }
  const Decimal decimal = decimalOf(*number);
  if (decimal.tooLarge) return invalid(kFlag, text, "too large");
  if (decimal.zero()) return invalid(kFlag, text, "must be more than zero");
  return static_cast<double>(decimal.whole) + static_cast<double>(decimal.millionths) / kFractionScale;
}

}  // namespace tarnwick::cli
