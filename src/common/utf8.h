#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::utf8 {

/// U+FFFD, what a byte that does not decode counts as.
inline constexpr char32_t kReplacement = 0xFFFD;

/// One decoded character: its code point and how many bytes it took.
/// An invalid or truncated sequence decodes as kReplacement of width 1.
struct Rune {
  char32_t value;
  std::size_t width;
};

/// Decodes the character at the start of a non-empty text.
Rune decode(std::string_view text);

/// True when every byte of the text is part of a well-formed UTF-8 character.
bool isValid(std::string_view text);

/// Number of characters, each undecodable byte counting as one.
std::size_t runeCount(std::string_view text);

/// Appends the UTF-8 encoding of a code point (kReplacement for one out of range).
void append(std::string& out, char32_t rune);

}  // namespace tarnwick::utf8
