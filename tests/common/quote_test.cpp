#include "common/quote.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(QuoteGo, EscapesLikeGo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"USA", R"("USA")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"São Paulo ✓ 😀", R"("São Paulo ✓ 😀")"},
      {"\xff"
       "a\xc3",
       R"("\xffa\xc3")"},
      {"\u00a0\u00ad\u200b\u2028\ufeff", R"("\u00a0\u00ad\u200b\u2028\ufeff")"},
      {"\U000F0000", R"("\U000f0000")"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(quoteGo(input), want);
}

}  // namespace
}  // namespace tarnwick
