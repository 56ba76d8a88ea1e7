/*
 * Checks how Table lays out rows through the package's sink: a two-space indent, a header, a rule,
 * then the rows, with columns three spaces apart and each as wide as its widest cell. The fixture
 * records the text and counts the writes under the plain profile.
 */
#include "display/table.h"

#include <gtest/gtest.h>

#include "display/display.h"

namespace tarnwick::display {
namespace {

// n box-drawing characters.
std::string rule(int n) {
  // The rule character takes several bytes, so it is appended n times.
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetColorProfile(ColorProfile::Plain);
    SetSink([this](std::string_view text) {
      written += text;
      ++writes;
    });
  }
  void TearDown() override {
    SetSink({});
    SetColorProfile(detectProfile());
  }

  std::string written;
  int writes = 0;
};

TEST_F(TableTest, NoRowsPrintsNothing) {
  Table({"CODE", "NAME"}, {});
  EXPECT_EQ(written, "");
  EXPECT_EQ(writes, 0);
}

// A missing cell becomes spaces and a cell beyond the headers is dropped; NAME is 14 wide, the
// length of United Kingdom.
TEST_F(TableTest, ShortRowsPaddedLongRowsCut) {
  Table({"CODE", "NAME"}, {{"US", "United States"}, {"DE"}, {"GB", "United Kingdom", "extra"}});
  EXPECT_EQ(written,
            "  CODE   NAME          \n"
            "  " +
                rule(4) + "───" + rule(14) +
                "\n"
                "  US     United States \n"
                "  DE                   \n"
                "  GB     United Kingdom\n");
  // The whole table goes out in a single write.
  EXPECT_EQ(writes, 1);
}

TEST_F(TableTest, WidthInBytesPaddingInCharacters) {
  // "✓ (12)" is 8 bytes and 6 characters: the column is 8 characters wide.
  Table({"NET", "CITY"}, {{"✓ (12)", "Zürich"}, {"—", "Oslo"}});
  EXPECT_EQ(written,
            "  NET        CITY   \n"
            "  " +
                rule(8) + "───" + rule(7) +
                "\n"
                "  ✓ (12)     Zürich \n"
                "  —          Oslo   \n");
}

TEST_F(TableTest, HeaderBoldSeparatorDimRowsPlain) {
  SetColorProfile(ColorProfile::TrueColor);
  EXPECT_EQ(tableText({"A"}, {{"x"}}),
            "  \x1b[1mA\x1b[0m\n"
            "  \x1b[38;2;102;102;102m─\x1b[0m\n"
            "  x\n");
}

}  // namespace
}  // namespace tarnwick::display
