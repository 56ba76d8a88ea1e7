/*
 * Decodes and encodes UTF-8 one code point at a time. `runeCount` and `isValid` walk a text with
 * `decode`. Any bad byte decodes as U+FFFD of width 1, so every step advances at least one byte.
 */
#include "common/utf8.h"

namespace tarnwick::utf8 {
namespace {

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

// The text must not be empty: the first byte is read unchecked.
Rune decode(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};

  std::size_t width = 0;
  char32_t value = 0;
  char32_t min = 0;
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF reach the else branch, since they could only start
  // overlong or too-large forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  // A sequence cut off by the end of text rejects only its lead byte. The next call resumes at the
  // byte after it.
  if (text.size() < width) return {kReplacement, 1};
  for (std::size_t i = 1; i < width; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!isContinuation(b)) return {kReplacement, 1};
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {kReplacement, 1};
  return {value, width};
}

std::size_t runeCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode(text).width);
    ++count;
  }
  return count;
}

void append(std::string& out, char32_t rune) {
  // Surrogates and values past U+10FFFF are encoded as U+FFFD instead.
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacement;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    // U+00E9 becomes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

bool isValid(std::string_view text) {
  while (!text.empty()) {
    const Rune rune = decode(text);
    // The width test separates a bad byte from a real U+FFFD, which is three bytes (EF BF BD) and
    // stays valid.
    if (rune.value == kReplacement && rune.width == 1) return false;
    text.remove_prefix(rune.width);
  }
  return true;
}

}  // namespace tarnwick::utf8
