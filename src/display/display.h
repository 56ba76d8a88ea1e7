#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "display/color.h"
#include "display/format.h"
#include "display/summary.h"
#include "display/table.h"

namespace tarnwick::display {

/// The fixed styles and pre-rendered marks, made once for the colour profile
/// of standard output.
struct Theme {
  ColorProfile profile = ColorProfile::Plain;
  std::string successMark;  ///< "✓" in #00CC66
  std::string errorMark;    ///< "✗" in #FF3333
  std::string warnMark;     ///< "⚠" in #FFCC00
  Style label;              ///< #00CCFF, bold
  Style dim;                ///< #666666
  Style bold;               ///< bold only
};

/// The process's theme, built on first use from standard output.
const Theme& theme();

/// The text rendered in a style with the process's colour profile.
std::string Render(const Style& style, std::string_view text);

/// Returns the text in bold; prints nothing.
std::string Bold(std::string_view text);

/// Writes whole lines to standard error with one write(2) each, after erasing a
/// spinner's line if one is on the screen.
void writeLines(std::string_view text);

/// Writes text to standard output, after erasing a spinner's line if one is on the screen.
/// A closed or failing standard output drops the text.
void writeStdout(std::string_view text);

/// Tests only: the colour profile to use instead of the detected one (rebuilds the theme).
void SetColorProfile(ColorProfile profile);
/// Tests only: where output goes instead of standard error; an empty function restores it.
void SetSink(std::function<void(std::string_view)> sink);

namespace detail {
void markLine(const std::string& mark, const std::string& text);
void indentedLine(const std::string& text);
void dimLine(const std::string& text);
/// Draws line over the spinner's line on standard error (or starts it); it stays until
/// the next output or clearTransient().
void showTransient(std::string_view line);
/// Erases the spinner's line if one is on the screen.
void clearTransient();
}  // namespace detail

/// "✓ text" on standard error.
template <class... A>
void Success(fmt::format_string<A...> format, A&&... args) {
  detail::markLine(theme().successMark, fmt::format(format, std::forward<A>(args)...));
}

/// "✗ text" on standard error.
template <class... A>
void Error(fmt::format_string<A...> format, A&&... args) {
  detail::markLine(theme().errorMark, fmt::format(format, std::forward<A>(args)...));
}

/// "⚠ text" on standard error.
template <class... A>
void Warn(fmt::format_string<A...> format, A&&... args) {
  detail::markLine(theme().warnMark, fmt::format(format, std::forward<A>(args)...));
}

/// "  text" on standard error.
template <class... A>
void Info(fmt::format_string<A...> format, A&&... args) {
  detail::indentedLine(fmt::format(format, std::forward<A>(args)...));
}

/// "  text" in the dim style on standard error.
template <class... A>
void Dim(fmt::format_string<A...> format, A&&... args) {
  detail::dimLine(fmt::format(format, std::forward<A>(args)...));
}

/// "  label: value" on standard error, the label with its colon in the label style.
void Label(std::string_view label, std::string_view value);

/// An empty line on standard error.
void Blank();

}  // namespace tarnwick::display
