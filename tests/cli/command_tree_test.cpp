/*
 * Exercises the real command tree through run, using a fixture that swaps the handler of every
 * runnable command except help and completion for a recorder. The pre-run hook is replaced with
 * one that logs the command name and returns a settable Status. Tests then read back which command
 * path ran, its positional arguments, flag values looked up by command path, the count of
 * arguments before a bare --, the persistent flags and the exact one-line error texts. SetUp
 * builds a fresh tree for each test.
 */
#include "cli/command_tree.h"

#include <CLI/CLI.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/root.h"
#include "cli/version.h"

namespace tarnwick::cli {
namespace {

using Args = std::vector<std::string>;

// The real command tree with the pre-run hook and the handlers of the product's commands
// replaced by recorders (help and completion keep theirs).
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = buildCommandTree();
    record(tree->root());
    tree->setPreRun([this](const CLI::App& command) -> Status {
      hooked.push_back(command.get_name());
      // hookResult starts as a default Status, which run treats as success; setting it to a
      // failure makes the hook refuse every later command.
      return hookResult;
    });
  }

  void record(CLI::App& command) {
    // help and completion keep their real handlers, and their subcommands are not visited.
    if (command.get_name() == "help" || command.get_name() == "completion") return;
    if (tree->runnable(command)) {
      // command is captured by reference; it lives inside tree, which outlives every run in the
      // test.
      tree->setHandler(command, [this, &command](const Args& args) -> Status {
        // ran holds the full path, such as "tarnwick run", so a test can tell which command was
        // reached.
        ran = tree->path(command);
        ranArgs = args;
        return {};
      });
    }
    // Recurses, so nested commands such as proxy stop get recorders too.
    for (CLI::App* child : tree->children(command)) record(*child);
  }

  // Walks a space-separated path from the root one child at a time, then reads the option's
  // current value as a string; every word of the path has to name an existing child.
  std::string flag(const std::string& path, const std::string& name) {
    CLI::App* command = &tree->root();
    std::string rest = path;
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      command = tree->child(*command, rest.substr(0, space));
      rest = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    return command->get_option(name)->as<std::string>();
  }

  std::unique_ptr<CommandTree> tree;
  std::optional<std::string> ran;
  Args ranArgs;
  std::vector<std::string> hooked;
  Status hookResult;
};

TEST_F(CommandLine, EverythingAfterBareDashesIsPassedThrough) {
  struct Case {
    Args line;
    Args args;
  };
  const Case cases[] = {
      {{"run", "--", "curl", "-s", "-x", "http://a"}, {"curl", "-s", "-x", "http://a"}},
      {{"run", "US", "--", "curl", "-s", "--", "--help"}, {"US", "curl", "-s", "--", "--help"}},
      {{"run", "--country", "DE", "--", "python", "scraper.py"}, {"python", "scraper.py"}},
      {{"run", "US", "--", "status", "balance"}, {"US", "status", "balance"}},
      {{"status", "--", "--format", "xml"}, {"--format", "xml"}},
  };
  for (const Case& c : cases) {
    ran.reset();
    ASSERT_TRUE(tree->run(c.line)) << c.line.front();
    EXPECT_EQ(ran, "tarnwick " + c.line.front());
    EXPECT_EQ(ranArgs, c.args);
  }
  // The --format after -- was not parsed, so status keeps its default.
  EXPECT_EQ(flag("status", "--format"), "human");
}

TEST_F(CommandLine, CountsTheArgumentsBeforeBareDashes) {
  struct Case {
    Args line;
    std::size_t before;
  };
  const Case cases[] = {
      {{"run", "--", "ls", "-la"}, 0},
      {{"run", "US", "--", "ls", "-la"}, 1},
      {{"run", "US", "curl", "x"}, 3},
      {{"run", "--sticky", "us", "--no-stat", "--", "sh", "--", "x"}, 1},
      {{"run", "--country=DE", "--", "python", "scraper.py"}, 0},
      {{"run", "--api-key=", "US", "--", "env"}, 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tree->run(c.line)) << testing::PrintToString(c.line);
    EXPECT_EQ(tree->argsBeforeDashes(), c.before) << testing::PrintToString(c.line);
  }
}

TEST_F(CommandLine, FlagsAnywhereAndPersistentFlagsOnEveryCommand) {
  ASSERT_TRUE(tree->run({"run", "US", "--city", "Berlin", "--api-key", "K", "--no-stat", "--", "curl"}));
  EXPECT_EQ(ranArgs, (Args{"US", "curl"}));
  EXPECT_EQ(flag("run", "--city"), "Berlin");
  // --api-key is accepted on run and lands in the shared persistentFlags rather than in a
  // per-command option.
  EXPECT_EQ(persistentFlags().apiKey, "K");

  // Persistent flags are also accepted before the command name and after a nested subcommand.
  ASSERT_TRUE(tree->run({"--skip-version-check", "proxy", "stop", "--api-key=L"}));
  EXPECT_EQ(ran, "tarnwick proxy stop");
  EXPECT_EQ(persistentFlags().apiKey, "L");
  EXPECT_TRUE(persistentFlags().skipVersionCheck);

  // An empty value stays empty instead of taking the next word.
  ASSERT_TRUE(tree->run({"run", "--city=", "US", "--", "curl"}));
  EXPECT_EQ(ranArgs, (Args{"US", "curl"}));
  EXPECT_EQ(flag("run", "--city"), "");

  // proxy's and run's --country are separate values.
  ASSERT_TRUE(tree->run({"proxy", "--country", "JP", "--format", "env"}));
  EXPECT_EQ(flag("proxy", "--country"), "JP");
  EXPECT_EQ(flag("proxy", "--format"), "env");
}

TEST_F(CommandLine, ParserErrorsAreOneLineInTheirOwnWords) {
  struct Case {
    Args line;
    std::string error;
  };
  const Case cases[] = {
      {{"cities"}, "accepts 1 arg(s), received 0"},
      {{"cities", "US", "DE"}, "accepts 1 arg(s), received 2"},
      {{"run"}, "requires at least 1 arg(s), only received 0"},
      {{"run", "--country", "DE"}, "requires at least 1 arg(s), only received 0"},
      {{"bogus"}, "unknown command \"bogus\" for \"tarnwick\""},
      {{"--", "bogus"}, "unknown command \"bogus\" for \"tarnwick\""},
      {{"completion", "tcsh"}, "unknown command \"tcsh\" for \"tarnwick completion\""},
      {{"balance", "--bogus"}, "unknown flag: --bogus"},
      {{"proxy", "stop", "--country", "US"}, "unknown flag: --country"},
      {{"run", "--version"}, "unknown flag: --version"},
      {{"status", "--format"}, "flag needs an argument: --format"},
      {{"help", "bogus"}, "unknown help topic \"bogus\""},
  };
  for (const Case& c : cases) {
    ran.reset();
    const Status status = tree->run(c.line);
    ASSERT_FALSE(status) << c.error;
    EXPECT_EQ(status.error().text(), c.error);
    EXPECT_EQ(ran, std::nullopt) << c.error;
  }
}

TEST_F(CommandLine, PreRunHookGuardsEveryCommandButHelpAndVersionFlags) {
  // An empty line runs the root, so the hook sees "tarnwick"; for a nested command it gets only
  // the leaf name, "stop".
  ASSERT_TRUE(tree->run({}));
  ASSERT_TRUE(tree->run({"proxy", "stop"}));
  EXPECT_EQ(hooked, (std::vector<std::string>{"tarnwick", "stop"}));

  hooked.clear();
  ran.reset();
  // Version and help output goes to stdout; capturing it keeps the test quiet and lets the version
  // line be checked.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(tree->run({"--version"}));
  EXPECT_TRUE(tree->run({"cities", "--help"}));
  const std::string out = testing::internal::GetCapturedStdout();
  // Neither --version nor --help reaches the hook or any handler.
  EXPECT_TRUE(hooked.empty());
  EXPECT_EQ(ran, std::nullopt);
  EXPECT_TRUE(out.starts_with("tarnwick " + Version() + "\n")) << out;

  hookResult = fail("version too old");
  // A failing hook's error is returned as it is, and the command's handler never runs.
  const Status refused = tree->run({"balance"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "version too old");
  EXPECT_EQ(ran, std::nullopt);
}

}  // namespace
}  // namespace tarnwick::cli
