/*
 * Routes all of the package's terminal output through one lock so that a spinner's transient line
 * on standard error is erased before any other text is written. The theme is built lazily from the
 * detected colour profile. Text goes either to a test sink or straight to standard error with raw
 * write(2). showTransient() marks the spinner line as shown, and writeLines(), writeStdout() and
 * clearTransient() erase it first under the same lock.
 */
#include "display/display.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tarnwick::display {
namespace {

Theme makeTheme(ColorProfile profile) {
  Theme t;
  t.profile = profile;
  t.successMark = render(Style::Hex("#00CC66"), "✓", profile);
  t.errorMark = render(Style::Hex("#FF3333"), "✗", profile);
  t.warnMark = render(Style::Hex("#FFCC00"), "⚠", profile);
  t.label = Style::Hex("#00CCFF", true);
  t.dim = Style::Hex("#666666");
  t.bold.bold = true;
  return t;
}

Theme& mutableTheme() {
  // Built on the first call; SetColorProfile() replaces it in place, so references already taken
  // from theme() see the new value.
  static Theme theme = makeTheme(detectProfile());
  return theme;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> current;
  return current;
}

void writeToStderr(std::string_view text) {
  while (!text.empty()) {
    // Loops because write may accept only part of the text. EINTR retries, while any other failure
    // or a zero-byte write drops the rest.
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Carriage return, then erase to the end of the line.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Every write of this package goes out under one lock, so that a spinner's line is
// erased before any other output and never redrawn in the middle of it.
struct Screen {
  std::mutex mu;
  bool transientShown = false;
};

Screen& screen() {
  static Screen s;
  return s;
}

void emit(std::string_view text) {
  if (sink()) {
    sink()(text);
  } else {
    writeToStderr(text);
  }
}

// Erases the spinner's line; the caller holds the screen's lock.
void eraseTransient(Screen& s) {
  if (!s.transientShown) return;
  emit(kEraseLine);
  s.transientShown = false;
}

}  // namespace

const Theme& theme() {
  return mutableTheme();
}

std::string Render(const Style& style, std::string_view text) {
  return render(style, text, theme().profile);
}

std::string Bold(std::string_view text) {
  return Render(theme().bold, text);
}

void writeLines(std::string_view text) {
  Screen& s = screen();
  const std::scoped_lock lock(s.mu);
  eraseTransient(s);
  emit(text);
}

void writeStdout(std::string_view text) {
  Screen& s = screen();
  const std::scoped_lock lock(s.mu);
  eraseTransient(s);
  // Standard output goes through stdio and is flushed before the lock is released, so the text is
  // out before any later write of this package.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void SetColorProfile(ColorProfile profile) {
  mutableTheme() = makeTheme(profile);
}

void SetSink(std::function<void(std::string_view)> newSink) {
  sink() = std::move(newSink);
}

namespace detail {

void markLine(const std::string& mark, const std::string& text) {
  writeLines(mark + " " + text + "\n");
}

void indentedLine(const std::string& text) {
  writeLines("  " + text + "\n");
}

void dimLine(const std::string& text) {
  writeLines("  " + Render(theme().dim, text) + "\n");
}

void showTransient(std::string_view line) {
  // The carriage return draws over the old frame from column one, and the trailing erase clears
  // whatever a longer previous frame left behind.
  std::string text = "\r";
  text += line;
  text += "\x1b[K";
  Screen& s = screen();
  const std::scoped_lock lock(s.mu);
  emit(text);
  s.transientShown = true;
}

void clearTransient() {
  Screen& s = screen();
  const std::scoped_lock lock(s.mu);
  eraseTransient(s);
}

}  // namespace detail

void Label(std::string_view label, std::string_view value) {
  writeLines("  " + Render(theme().label, std::string(label) + ":") + " " + std::string(value) + "\n");
}

void Blank() {
  writeLines("\n");
}

}  // namespace tarnwick::display
