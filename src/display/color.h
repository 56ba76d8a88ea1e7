#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::display {

/// How much colour the terminal on standard output can show.
enum class ColorProfile { Plain, Ansi16, Ansi256, TrueColor };

/// The profile for a stdout that is (or is not) a terminal and the given
/// NO_COLOR, TERM and COLORTERM values.
ColorProfile profileFor(bool isTerminal, std::string_view noColor, std::string_view term,
                        std::string_view colorTerm);

/// profileFor() of this process's standard output and environment.
ColorProfile detectProfile();

/// A foreground colour (a #RRGGBB value or a standard colour number) and bold.
struct Style {
  std::optional<std::uint32_t> rgb;         ///< 0xRRGGBB
  std::optional<std::uint8_t> colorNumber;  ///< 0-15 standard colours, 16-255 extended
  bool bold = false;

  /// A style with the colour of a "#RRGGBB" text (no colour if it does not parse).
  static Style Hex(std::string_view hex, bool bold = false);
  static Style Number(std::uint8_t number, bool bold = false);
};

/// The text wrapped in the escape sequences of the style as the profile can show it;
/// the text unchanged for the plain profile or an empty style.
std::string render(const Style& style, std::string_view text, ColorProfile profile);

/// The palette entry nearest to a colour (CIELAB distance): 16-255 of the
/// 256-colour palette, or 0-15 of the standard colours.
std::uint8_t nearest256(std::uint32_t rgb);
std::uint8_t nearest16(std::uint32_t rgb);

}  // namespace tarnwick::display
