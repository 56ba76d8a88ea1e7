#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::display {

/// "1023 B", "2 KB", "1.0 MB", "1.00 GB" (binary units).
std::string FormatBytes(std::int64_t bytes);

/// "$0.00", "$0.0042" below a cent, "$12.35", "-$0.50".
std::string FormatUSD(double amount);

/// The balance cut down to whole cents ("$12.34" for 12.345); "$0.00" when not positive.
std::string FormatBalance(double balance);

/// "59s", "1m 0s", "1h 2m 5s".
std::string FormatDuration(std::int64_t seconds);

}  // namespace tarnwick::display
