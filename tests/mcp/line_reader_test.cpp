/*
 * Tests LineReader, which joins fed chunks into lines without their ending and reports a line
 * longer than the limit once, through the second callback. It also tracks whether input stopped in
 * the middle of a line.
 */
#include "mcp/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::mcp {
namespace {

// Lines as read from `chunks`, an oversized one as "<oversized>".
std::vector<std::string> linesOf(const std::vector<std::string>& chunks, std::size_t limit) {
  LineReader reader(limit);
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    reader.feed(
        chunk, [&](std::string_view line) { lines.emplace_back(line); },
        [&] { lines.emplace_back("<oversized>"); });
  }
  return lines;
}

TEST(McpLineReaderTest, SplitsLinesAndDropsOversizedOnesWhole) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(linesOf({"a\nbb\n"}, 4), (Lines{"a", "bb"}));
  // The carriage return before a newline is stripped, and an empty line is not delivered.
  EXPECT_EQ(linesOf({"a", "b", "\nc\r\n\n"}, 4), (Lines{"ab", "c"}));
  // The limit counts the line without its ending, so four characters fit.
  EXPECT_EQ(linesOf({"abcd\r\n"}, 4), (Lines{"abcd"}));
  EXPECT_EQ(linesOf({"abcde\nok\n"}, 4), (Lines{"<oversized>", "ok"}));
  // Dropped as it comes, in pieces: only the newline ends it.
  EXPECT_EQ(linesOf({"abc", "defgh", "ijk", "l\nok\n"}, 4), (Lines{"<oversized>", "ok"}));
  // A line with no newline yet is held back.
  EXPECT_EQ(linesOf({"unfinished"}, 40), Lines{});
}

TEST(McpLineReaderTest, KnowsWhenInputStoppedInsideALine) {
  LineReader reader(8);
  const auto ignore = [](std::string_view) {};
  reader.feed("done\npart", ignore, [] {});
  EXPECT_TRUE(reader.partial());
  reader.feed("ial\n", ignore, [] {});
  EXPECT_FALSE(reader.partial());
}

}  // namespace
}  // namespace tarnwick::mcp
