/*
 * Wraps a string in double quotes, escaping quotes, backslashes and control characters. The result
 * prints as one token with nothing in it that ends the line or moves the cursor.
 */
#include "cli/quote.h"

#include <fmt/format.h>

namespace tarnwick::cli {

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default: {
        // The cast keeps bytes from 0x80 up positive, so they pass through unchanged and UTF-8
        // text stays readable. Only the remaining control bytes become \xNN; for example, 0x1b
        // becomes "\x1b".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace tarnwick::cli
