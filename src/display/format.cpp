#include "display/format.h"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace tarnwick::display {
namespace {

// Decimal places come from the C library's printf, which rounds the exact
// binary value correctly.
template <class... A>
std::string cformat(const char* format, A... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// x * 100 rounded down, except that a product lying within its own rounding
// error of a whole number counts as that number: 0.29 * 100 is
// 28.999999999999996, and a balance of $0.29 must not show as $0.28.
double wholeCents(double x) {
  const double cents = x * 100;
  const double nearest = std::round(cents);
  if (std::fabs(cents - nearest) <= 4 * DBL_EPSILON * std::fabs(cents)) return nearest;
  return std::floor(cents);
}

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
  constexpr std::int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  if (bytes >= kGB) return cformat("%.2f GB", static_cast<double>(bytes) / kGB);
  if (bytes >= kMB) return cformat("%.1f MB", static_cast<double>(bytes) / kMB);
  if (bytes < kKB) return fmt::format("{} B", bytes);
  return cformat("%.0f KB", static_cast<double>(bytes) / kKB);
}

std::string FormatUSD(double amount) {
  if (amount == 0) return "$0.00";
  if (amount < 0) return fmt::format("-{}", FormatUSD(-amount));  // "-" + text: a false -Wrestrict in GCC 12
  if (amount < 0.01) return cformat("$%.4f", amount);
  return cformat("$%.2f", amount);
}

std::string FormatBalance(double balance) {
  if (!(balance > 0)) return "$0.00";
  return cformat("$%.2f", wholeCents(balance) / 100);
}

std::string FormatDuration(std::int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m {}s", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

}  // namespace tarnwick::display
