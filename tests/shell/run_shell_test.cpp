/*
 * Tests which shell the session runs and the environment it gets: zsh when it exists, else the
 * given shell, else bash, with the session's entries replacing inherited ones.
 */
#include "shell/run_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::shell {
namespace {

using Words = std::vector<std::string>;

TEST(ChooseShell, ZshWheneverItExistsElseShellElseBash) {
  EXPECT_EQ(chooseShell("/bin/zsh", true, "/usr/local/bin/fish"), "/bin/zsh");
  EXPECT_EQ(chooseShell("/bin/zsh", false, "/usr/local/bin/fish"), "/usr/local/bin/fish");
  EXPECT_EQ(chooseShell("/bin/zsh", false, ""), "/bin/bash");
}

TEST(ShellEnvironment, TheSessionsEntriesReplaceInheritedOnes) {
  const Words inherited = {"PATH=/bin", "TARNWICK_IPTYPE=mix", "TARNWICK_CTRL=1", "TARNWICK_CTRL_SECRET=old"};
  // Inherited TARNWICK_ entries are dropped and the session's entries appended after the rest; an
  // empty IP type becomes residential.
  EXPECT_EQ(
      shellEnvironment(inherited, {4321, "s3cret", ""}),
      (Words{"PATH=/bin", "TARNWICK_CTRL=4321", "TARNWICK_CTRL_SECRET=s3cret", "TARNWICK_IPTYPE=residential",
             "SHELL_SESSIONS_DISABLE=1", "BASH_SILENCE_DEPRECATION_WARNING=1", "NODE_USE_ENV_PROXY=1"}));
  // With nothing inherited, the IP type is the third entry.
  EXPECT_EQ(shellEnvironment({}, {1, "s", "datacenter"})[2], "TARNWICK_IPTYPE=datacenter");
}

}  // namespace
}  // namespace tarnwick::shell
