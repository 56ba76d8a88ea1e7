/*
 * Checks that shellQuote wraps text in single quotes and writes an embedded quote by closing,
 * escaping and reopening. A shell evaluating the quoted exports must get every value back byte for
 * byte without running any command.
 */
#include "control/shell_quote.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/env_guard.h"
#include "control/shell_eval.h"

namespace tarnwick::control {
namespace {

TEST(ShellQuote, WrapsInSingleQuotes) {
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("US"), "'US'");
  EXPECT_EQ(shellQuote("O'Brien"), R"('O'\''Brien')");
}

TEST(ShellQuote, EvalRestoresHostileValuesAndRunsNothing) {
  // A command substitution or an injected command would create the marker file in the temporary
  // directory, and the last check looks for that file.
  tarnwick::testsupport::TempDir dir;
  const std::string marker = (dir.path() / "ran").string();
  const std::vector<std::string> values = {
      "",
      "plain",
      "two words",
      "it's",
      "''",
      "'; touch " + marker + "; '",
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "${HOME} $HOME $$ $1",
      "a;b&c|d>e<f",
      "back\\slash \\'",
      "line one\nline two\n",
      "\"double\" 'single' \\\"",
      "Zürich \t tab",
  };
  std::string script;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < values.size(); ++i) {
    names.push_back(fmt::format("V{}", i));  // "V" + text: a false -Wrestrict in GCC 12 at -O3
    // Each value becomes one export line, which evalInShell evaluates before reading the named
    // variables back.
    script += "export " + names.back() + "=" + shellQuote(values[i]) + "\n";
  }
  std::map<std::string, std::string> seen = testsupport::evalInShell(script, names);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(seen[names[i]], values[i]) << names[i];
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace tarnwick::control
