/*
 * Builds and prints the startup banner: the bold program name and the grey version, then grey
 * command hints, each on its own line.
 */
#include "shell/banner.h"

#include <cstdio>

#include "display/display.h"

namespace tarnwick::shell {
namespace {

// Each hint is a whole line with its own two-space indent, so the loop only appends a newline.
constexpr const char* kHints[] = {
    "  /connect <country>   Connect and route traffic",
    "  /countries           List available countries",
    "  /ssh <user@host>     SSH through the proxy",
    "  /help                All commands",
    "  /exit                Quit",
};

std::string grey(std::string_view text) {
  return display::Render(display::Style::Number(8), text);
}

}  // namespace

std::string bannerText(const std::string& version) {
  // A blank line comes before and after the name line, which is indented two spaces like the
  // hints.
  std::string text = "\n  " + display::Bold("tarnwick") + " " + grey(version) + "\n\n";
  for (const char* hint : kHints) text += grey(hint) + "\n";
  return text + "\n";
}

void printBanner(const std::string& version) {
  const std::string text = bannerText(version);
  // Written with one fwrite and flushed so the banner appears at once even when stdout is
  // buffered.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarnwick::shell
