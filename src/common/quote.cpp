/*
 * Builds a double-quoted, escaped form of text for messages. Input is decoded rune by rune:
 * undecodable bytes become \xNN, quotes and backslashes get a backslash, printable runes are
 * copied unchanged, and everything else becomes an escape sequence.
 */
#include "common/quote.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace tarnwick {
namespace {

// Characters that are not graphic: controls, separators other than the ASCII
// space, format characters and private-use areas. Unassigned code points are
// treated as printable.
bool isPrintable(char32_t r) {
  // In ASCII only space through tilde is printable; tab, newline and DEL are escaped.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r <= 0xA0 || r == 0xAD || r == 0x061C || r == 0x1680 || r == 0x180E || r == 0x3000 || r == 0xFEFF)
    return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F))
    return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xE0000 && r <= 0xE007F))
    return false;
  // Code points from 0xF0000 upward, the two supplementary private-use planes, are escaped.
  return r < 0xF0000;
}

void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

}  // namespace

std::string quoteGo(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const utf8::Rune rune = utf8::decode(text);
    // A one-byte replacement marks an undecodable byte, which is written as its raw value. A
    // genuine U+FFFD in the input is three bytes wide and is copied like any printable rune.
    if (rune.value == utf8::kReplacement && rune.width == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (rune.value == '"' || rune.value == '\\') {
      out += '\\';
      out += static_cast<char>(rune.value);
    } else if (isPrintable(rune.value)) {
      // The original bytes are copied, so printable non-ASCII text stays readable.
      out.append(text.substr(0, rune.width));
    } else {
      appendEscaped(out, rune.value);
    }
    text.remove_prefix(rune.width);
  }
  out += '"';
  return out;
}

}  // namespace tarnwick
