/*
 * Chooses how much colour the terminal can show and wraps text in SGR escape sequences for a style
 * under that profile. An RGB colour is sent as 24-bit, or mapped to the nearest entry of the 256-
 * or 16-colour palette by comparing CIELAB coordinates of the candidates, which paletteColor()
 * rebuilds from xterm's palette layout. Style carries the colour and bold, and render() joins them
 * into one sequence followed by a reset.
 */
#include "display/color.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarnwick::display {
namespace {

// xterm's values for the 16 standard colours.
constexpr std::array<std::uint32_t, 16> kStandardColors = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Indexes 16-231 form a 6x6x6 cube and 232-255 a gray ramp. Index 196 gives cube 180 with levels
// 5,0,0, so 0xFF0000. Index 232 gives gray 8, and 255 gives 238.
std::uint32_t paletteColor(unsigned index) {
  if (index < 16) return kStandardColors[index];
  if (index < 232) {
    constexpr std::array<std::uint32_t, 6> kLevels = {0, 95, 135, 175, 215, 255};
    const unsigned cube = index - 16;
    return kLevels[cube / 36] << 16 | kLevels[cube / 6 % 6] << 8 | kLevels[cube % 6];
  }
  const std::uint32_t gray = 8 + 10 * (index - 232);
  return gray << 16 | gray << 8 | gray;
}

struct Lab {
  double l, a, b;
};

double linear(std::uint32_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// This is the CIELAB f(t) curve: a cube root above 216/24389, and a linear segment below it so the
// slope stays finite near black.
double labCurve(double t) {
  return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

Lab toLab(std::uint32_t rgb) {
  const double r = linear(rgb >> 16 & 0xFF), g = linear(rgb >> 8 & 0xFF), b = linear(rgb & 0xFF);
  // sRGB to XYZ, relative to the D65 white point.
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const double fx = labCurve(x), fy = labCurve(y), fz = labCurve(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Returns the squared distance; no square root is taken because only the ordering is compared.
double distance(const Lab& p, const Lab& q) {
  return (p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b);
}

// Scans every index from first to last inclusive, and the strict < keeps the lowest index on ties.
std::uint8_t nearestIn(std::uint32_t rgb, unsigned first, unsigned last) {
  const Lab target = toLab(rgb);
  unsigned best = first;
  double bestDistance = distance(target, toLab(paletteColor(first)));
  for (unsigned i = first + 1; i <= last; ++i) {
    const double d = distance(target, toLab(paletteColor(i)));
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return static_cast<std::uint8_t>(best);
}

std::string standardColorCode(unsigned number) {
  // 0-7 map to 30-37 and 8-15 to the bright 90-97, so 9 gives 91.
  return std::to_string(number < 8 ? 30 + number : 90 + number - 8);
}

// The SGR parameter for the style's colour, or "" for none.
std::string colorCode(const Style& style, ColorProfile profile) {
  // An RGB colour wins over a colour number when a style has both.
  if (style.rgb) {
    const std::uint32_t rgb = *style.rgb;
    switch (profile) {
      case ColorProfile::TrueColor:
        return "38;2;" + std::to_string(rgb >> 16 & 0xFF) + ";" + std::to_string(rgb >> 8 & 0xFF) + ";" +
               std::to_string(rgb & 0xFF);
      case ColorProfile::Ansi256:
        return "38;5;" + std::to_string(nearest256(rgb));
      case ColorProfile::Ansi16:
        return standardColorCode(nearest16(rgb));
      case ColorProfile::Plain:
        return "";
    }
  }
  if (style.colorNumber) {
    const unsigned number = *style.colorNumber;
    // Standard numbers go out as 30-37 or 90-97 under every profile. Numbers 16-255 fall back to
    // the nearest standard colour only under Ansi16.
    if (number < 16) return standardColorCode(number);
    if (profile == ColorProfile::Ansi16) return standardColorCode(nearest16(paletteColor(number)));
    return "38;5;" + std::to_string(number);
  }
  return "";
}

}  // namespace

ColorProfile profileFor(bool isTerminal, std::string_view noColor, std::string_view term,
                        std::string_view colorTerm) {
  // Colour is off first of all when stdout is not a terminal, NO_COLOR is non-empty, or TERM is
  // unset or dumb.
  if (!isTerminal || !noColor.empty() || term.empty() || term == "dumb") return ColorProfile::Plain;
  if (colorTerm == "truecolor" || colorTerm == "24bit") return ColorProfile::TrueColor;
  if (term.find("256color") != std::string_view::npos) return ColorProfile::Ansi256;
  return ColorProfile::Ansi16;
}

ColorProfile detectProfile() {
  auto env = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  return profileFor(::isatty(STDOUT_FILENO) == 1, env("NO_COLOR"), env("TERM"), env("COLORTERM"));
}

Style Style::Hex(std::string_view hex, bool bold) {
  Style style;
  style.bold = bold;
  std::uint32_t value = 0;
  // Anything but "#" and exactly six hex digits leaves rgb unset, so "#FFF" yields a style with
  // bold alone.
  if (hex.size() == 7 && hex[0] == '#') {
    auto [end, ec] = std::from_chars(hex.data() + 1, hex.data() + hex.size(), value, 16);
    if (ec == std::errc() && end == hex.data() + hex.size()) style.rgb = value;
  }
  return style;
}

Style Style::Number(std::uint8_t number, bool bold) {
  Style style;
  style.colorNumber = number;
  style.bold = bold;
  return style;
}

std::string render(const Style& style, std::string_view text, ColorProfile profile) {
  if (profile == ColorProfile::Plain) return std::string(text);
  // Bold and colour share one sequence, so bold red under TrueColor gives ESC[1;38;2;255;0;0m.
  std::string codes = style.bold ? "1" : "";
  if (std::string color = colorCode(style, profile); !color.empty()) {
    codes += codes.empty() ? color : ";" + color;
  }
  if (codes.empty()) return std::string(text);
  return "\x1b[" + codes + "m" + std::string(text) + "\x1b[0m";
}

std::uint8_t nearest256(std::uint32_t rgb) {
  return nearestIn(rgb, 16, 255);
}
std::uint8_t nearest16(std::uint32_t rgb) {
  return nearestIn(rgb, 0, 15);
}

}  // namespace tarnwick::display
