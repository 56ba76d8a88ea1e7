/*
 * Checks how `tarnwick run` arguments split into an optional country and a command. `before`
 * counts the words that came before "--". A two-letter ASCII word in the first of those positions
 * becomes the country, unless a country flag is given. Everything else becomes the command.
 */
#include "cli/run_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::cli {
namespace {

using Words = std::vector<std::string>;

TEST(IsAlpha, OnlyAsciiLetters) {
  for (char c : std::string("AZaz")) EXPECT_TRUE(isAlpha(c)) << c;
  // The ASCII neighbours of the letter ranges, digits, punctuation and bytes above 127 are all
  // refused.
  for (char c : std::string("@[`{09 -_\xc3\xa9")) EXPECT_FALSE(isAlpha(c)) << static_cast<int>(c);
}

TEST(SplitRunArgs, ATwoLetterWordBeforeDashesIsTheCountryAfterThemTheCommand) {
  struct Case {
    std::string flag;
    Words args;
    // How many of `args` stood before "--"; a country is taken only from among these.
    std::size_t before;
    std::string country;
    Words command;
  };
  // A flag country wins, and a two-letter word then stays in the command. "USA", "U1" and the
  // non-ASCII word fail the two-ASCII-letter rule, so they stay in the command too.
  const Case cases[] = {
      {"", {"US", "curl", "-s"}, 1, "US", {"curl", "-s"}},
      {"", {"us", "curl"}, 1, "us", {"curl"}},
      {"", {"US"}, 1, "US", {}},
      // Words after "--" are the command, never the country.
      {"", {"ls", "-la"}, 0, "", {"ls", "-la"}},
      {"", {"ls"}, 0, "", {"ls"}},
      // Without "--" every word stood before it.
      {"", {"ls", "-la"}, 2, "ls", {"-la"}},
      {"DE", {"python", "scraper.py"}, 0, "DE", {"python", "scraper.py"}},
      {"DE", {"GB", "cmd"}, 1, "DE", {"GB", "cmd"}},
      {"", {"USA", "cmd"}, 1, "", {"USA", "cmd"}},
      {"", {"U1", "cmd"}, 1, "", {"U1", "cmd"}},
      {"", {"\xc3\xa9", "cmd"}, 1, "", {"\xc3\xa9", "cmd"}},
      {"", {}, 0, "", {}},
  };
  for (const Case& c : cases) {
    const RunTarget target = splitRunArgs(c.flag, c.args, c.before);
    EXPECT_EQ(target.country, c.country) << testing::PrintToString(c.args);
    EXPECT_EQ(target.command, c.command) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tarnwick::cli
