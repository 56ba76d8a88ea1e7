/*
 * Builds the end-of-session block as one string, then appends it to a string, writes it to a
 * stream or passes it to writeLines() in a single call.
 */
#include "display/summary.h"

#include "display/display.h"

namespace tarnwick::display {
namespace {

std::string valueLine(std::string_view label, const std::string& value) {
  return "  " + Render(theme().label, label) + " " + value + "\n";
}

}  // namespace

void WriteSessionSummary(std::string& out, std::string_view title, std::int64_t seconds, std::int64_t bytes,
                         double cost, double balance) {
  out += "\n";
  // The success mark is pre-rendered in the theme, so its colour follows the detected profile.
  out += theme().successMark + " " + std::string(title) + "\n";
  out += "\n";
  out += "  " + Bold("Session:") + "\n";
  out += valueLine("Duration:", FormatDuration(seconds));
  out += valueLine("Data used:", FormatBytes(bytes));
  out += valueLine("Cost:", FormatUSD(cost));
  out += valueLine("Balance:", FormatBalance(balance));
  out += "\n";
}

void WriteSessionSummary(std::ostream& out, std::string_view title, std::int64_t seconds, std::int64_t bytes,
                         double cost, double balance) {
  std::string text;
  WriteSessionSummary(text, title, seconds, bytes, cost, balance);
  out << text;
}

void SessionSummary(std::string_view title, std::int64_t seconds, std::int64_t bytes, double cost,
                    double balance) {
  std::string text;
  WriteSessionSummary(text, title, seconds, bytes, cost, balance);
  // A single writeLines() call keeps the block whole under the screen lock and erases any spinner
  // line first.
  writeLines(text);
}

}  // namespace tarnwick::display
