#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnwick::display {

/// Appends the session summary block (title with the success mark, then
/// duration, data used, cost and balance) to `out`.
void WriteSessionSummary(std::string& out, std::string_view title, std::int64_t seconds, std::int64_t bytes,
                         double cost, double balance);

/// Writes the session summary block to a stream.
void WriteSessionSummary(std::ostream& out, std::string_view title, std::int64_t seconds, std::int64_t bytes,
                         double cost, double balance);

/// Writes the session summary block to standard error in one write.
void SessionSummary(std::string_view title, std::int64_t seconds, std::int64_t bytes, double cost,
                    double balance);

}  // namespace tarnwick::display
