/*
 * Tests three things: how the colour profile is chosen from terminal state and environment, how
 * RGB values map onto the 256- and 16-colour palettes, and which escapes render writes for each
 * profile.
 */
#include "display/color.h"

#include <gtest/gtest.h>

namespace tarnwick::display {
namespace {

TEST(ProfileFor, Table) {
  struct Case {
    bool tty;
    const char* noColor;
    const char* term;
    const char* colorTerm;
    ColorProfile want;
  };
  // Each case exercises one rule. No terminal, a non-empty NO_COLOR, or TERM dumb or empty gives
  // Plain. COLORTERM truecolor or 24bit gives TrueColor. A 256color TERM gives Ansi256, and
  // anything else gives Ansi16.
  const Case cases[] = {
      {false, "", "xterm-256color", "truecolor", ColorProfile::Plain},
      {true, "1", "xterm-256color", "truecolor", ColorProfile::Plain},
      {true, "", "dumb", "truecolor", ColorProfile::Plain},
      {true, "", "", "", ColorProfile::Plain},
      {true, "", "xterm-256color", "truecolor", ColorProfile::TrueColor},
      {true, "", "xterm", "24bit", ColorProfile::TrueColor},
      {true, "", "screen-256color", "", ColorProfile::Ansi256},
      {true, "", "xterm", "", ColorProfile::Ansi16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profileFor(c.tty, c.noColor, c.term, c.colorTerm), c.want)
        << c.tty << " NO_COLOR=" << c.noColor << " TERM=" << c.term << " COLORTERM=" << c.colorTerm;
  }
}

TEST(NearestColor, PaletteEntries) {
  EXPECT_EQ(nearest256(0xFF0000), 196);  // exact cube colours map to themselves
  EXPECT_EQ(nearest256(0x5F87AF), 67);
  EXPECT_EQ(nearest256(0x666666), 241);  // grey ramp beats the cube's 0x5F5F5F
  EXPECT_EQ(nearest16(0x00CC66), 2);     // the success mark stays green
  EXPECT_EQ(nearest16(0xFF3333), 9);
  EXPECT_EQ(nearest16(0xFFCC00), 11);
  EXPECT_EQ(nearest16(0x00CCFF), 14);
  EXPECT_EQ(nearest16(0x666666), 8);
}

TEST(Render, EachProfile) {
  // A bold hex style: TrueColor writes its exact RGB, and the other profiles write its nearest
  // palette entry with bold kept.
  const Style label = Style::Hex("#00CCFF", true);
  EXPECT_EQ(render(label, "x", ColorProfile::Plain), "x");
  EXPECT_EQ(render(label, "x", ColorProfile::TrueColor), "\x1b[1;38;2;0;204;255mx\x1b[0m");
  EXPECT_EQ(render(label, "x", ColorProfile::Ansi256), "\x1b[1;38;5;45mx\x1b[0m");
  EXPECT_EQ(render(label, "x", ColorProfile::Ansi16), "\x1b[1;96mx\x1b[0m");
  // Numbered styles write palette codes even under TrueColor. On Ansi16 a 256-palette index is
  // reduced to a 16-colour code.
  EXPECT_EQ(render(Style::Number(5), "x", ColorProfile::TrueColor), "\x1b[35mx\x1b[0m");
  EXPECT_EQ(render(Style::Number(212), "x", ColorProfile::Ansi256), "\x1b[38;5;212mx\x1b[0m");
  EXPECT_EQ(render(Style::Number(196), "x", ColorProfile::Ansi16), "\x1b[91mx\x1b[0m");
  // A default style and a hex text without the leading # both add no escapes.
  EXPECT_EQ(render(Style{}, "x", ColorProfile::TrueColor), "x");
  EXPECT_EQ(render(Style::Hex("00CCFF"), "x", ColorProfile::TrueColor), "x");  // not a #RRGGBB text
}

}  // namespace
}  // namespace tarnwick::display
