/*
 * Covers top-level error reporting and config loading. isHandledError recognises an exact set of
 * eight texts. reportUnhandled prints any other failure to stderr with a ✗ prefix unless the error
 * is already marked as shown, and Execute turns parser failures into one such line. The last test
 * checks that loadConfig, called inside a command, prefers a non-empty --api-key on the current
 * line over the key in the config file.
 */
#include "cli/execute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/load_config.h"
#include "cli/root.h"

namespace tarnwick::cli {
namespace {

TEST(Execute, HandledErrorsAreExactlyTheEightTexts) {
  for (const char* text :
       {"not authenticated", "nested session", "api-key not supported in interactive mode", "version too old",
        "country required", "proxy already running", "email required", "code required"}) {
    // Matching is exact: any change in case or punctuation, or any other text, makes an error
    // unhandled, and the empty text is not handled.
    EXPECT_TRUE(isHandledError(Error(text))) << text;
  }
  for (const char* text : {"Not authenticated", "not authenticated.", "command required", "no exit IP",
                           "cannot parse config: bad", "unknown country: XX", ""}) {
    EXPECT_FALSE(isHandledError(Error(text))) << text;
  }
}

TEST(Execute, PrintsOnlyErrorsTheCommandHasNotShown) {
  testing::internal::CaptureStderr();
  // A handled error is still returned as a failure; it just prints nothing.
  EXPECT_FALSE(reportUnhandled(fail("country required")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  const Status unhandled = reportUnhandled(fail("invalid format \"xml\" — supported: human, json"));
  // An unhandled error is printed with a ✗ prefix and a newline, and the same error is returned.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "✗ invalid format \"xml\" — supported: human, json\n");
  ASSERT_FALSE(unhandled);
  EXPECT_EQ(unhandled.error().text(), "invalid format \"xml\" — supported: human, json");

  testing::internal::CaptureStderr();
  // shown() marks an error as already printed, so it is returned without being printed again.
  EXPECT_FALSE(reportUnhandled(fail(Error("invalid IP type \"x\"").shown())));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the command has printed it";

  testing::internal::CaptureStderr();
  // Success passes through and prints nothing.
  EXPECT_TRUE(reportUnhandled({}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Execute, ParserErrorsComeOutAsOneLine) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Execute({"cities"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "✗ accepts 1 arg(s), received 0\n");
  // Parser errors go to stderr only; stdout stays empty.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LoadConfig, ApiKeyFlagReplacesTheConfiguredKey) {
  const auto home = std::filesystem::path(testing::TempDir()) / "load-config-home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  // The file supplies the fallback key; the environment is then set so TARNWICK_HOME points here
  // and TARNWICK_API_KEY is cleared and cannot supply a key.
  std::ofstream(home / "config.toml") << "api_key = \"FROM-FILE\"\n";
  ::setenv("TARNWICK_HOME", home.c_str(), 1);
  ::unsetenv("TARNWICK_API_KEY");

  // A non-empty flag overrides the file, and an empty --api-key= counts as unset and falls back to
  // the file.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"balance", "--api-key", "FROM-FLAG"}, "FROM-FLAG"},
      {{"--api-key=", "balance"}, "FROM-FILE"},
      {{"balance"}, "FROM-FILE"},  // a new command line starts without the last one's flag
  };
  for (const auto& [line, key] : cases) {
    // Builds a fresh tree for each case and replaces only balance's handler, which reads the
    // config the way a real command would.
    const auto tree = buildCommandTree();
    // Starts as "unset", so a handler that never ran fails the comparison.
    std::string seen = "unset";
    tree->setHandler(*tree->child(tree->root(), "balance"),
                     [&seen](const std::vector<std::string>&) -> Status {
                       auto config = loadConfig();
                       if (!config) return fail(config.error());
                       seen = config->APIKey;
                       return {};
                     });
    ASSERT_TRUE(tree->run(line));
    EXPECT_EQ(seen, key);
  }
  std::filesystem::remove_all(home);
  ::unsetenv("TARNWICK_HOME");
}

}  // namespace
}  // namespace tarnwick::cli
