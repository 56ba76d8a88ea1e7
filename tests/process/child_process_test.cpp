/*
 * Tests process launching: lookPath's search of a PATH string, overrideEnvironment, and
 * ChildProcess, which spawns with an explicit environment, waits for an exit status or signal, and
 * can signal its whole group. Several tests have the child write what it sees into a scratch file
 * for the test to read. The last test checks that InheritedDescriptors lets through only
 * descriptors open at its snapshot.
 */
#include "process/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process/inherited_descriptors.h"

namespace tarnwick::process {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Removes what an earlier run left, so each test starts from an empty directory.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::path(testing::TempDir()) / ("child-process-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result<ChildExit> runToEnd(const Words& args, const Words& env = currentEnvironment()) {
  Result<ChildProcess> child = ChildProcess::Spawn(args, env, false);
  if (!child) return fail(child.error());
  return child->wait();
}

TEST(LookPath, NamesWithASlashStayOthersAreSearched) {
  const fs::path dir = scratch("look");
  std::ofstream(dir / "tool") << "#!/bin/sh\n";
  fs::permissions(dir / "tool", fs::perms::owner_all);
  std::ofstream(dir / "plain") << "data\n";
  fs::create_directory(dir / "subdir");

  // A missing directory in the list is skipped, and a name with a slash is returned as is, even
  // with an empty PATH.
  EXPECT_EQ(lookPath("tool", "/nonexistent:" + dir.string()), (dir / "tool").string());
  EXPECT_EQ(lookPath("./anything", ""), "./anything");
  // A file without execute permission, a directory, a missing name and the empty name all fail
  // with the same message.
  for (const char* name : {"plain", "subdir", "missing", ""}) {
    Result<std::string> found = lookPath(name, dir.string());
    ASSERT_FALSE(found) << name;
    // Formatted: "\"" + text is a false -Wrestrict in GCC 12 at -O3.
    EXPECT_EQ(found.error().text(), fmt::format("\"{}\": executable file not found in $PATH", name));
  }
}

TEST(OverrideEnvironment, ReplacesEveryInheritedEntryOfTheNames) {
  const Words inherited = {"PATH=/bin", "HTTP_PROXY=http://old", "http_proxy=x", "NO_PROXY=local", "EMPTY="};
  // Every entry with one of the names is dropped, and each name is then appended with the new
  // value in the order given. The other entries keep their order, EMPTY= included.
  EXPECT_EQ(overrideEnvironment(inherited, {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"},
                                "http://new"),
            (Words{"PATH=/bin", "NO_PROXY=local", "EMPTY=", "HTTP_PROXY=http://new", "HTTPS_PROXY=http://new",
                   "http_proxy=http://new", "https_proxy=http://new"}));
}

TEST(ChildProcess, PassesExitStatusesAndReportsSignals) {
  struct Case {
    const char* script;
    int code;
    int signal;
  };
  // A death by signal reads as code -1 with the signal set, and counts as failed.
  const Case cases[] = {
      {"exit 0", 0, 0}, {"exit 3", 3, 0}, {"exit 255", 255, 0}, {"kill -TERM $$", -1, SIGTERM}};
  for (const Case& c : cases) {
    Result<ChildExit> exit = runToEnd({"sh", "-c", c.script});
    ASSERT_TRUE(exit) << c.script;
    EXPECT_EQ(exit->code, c.code) << c.script;
    EXPECT_EQ(exit->signal, c.signal) << c.script;
    EXPECT_EQ(exit->failed(), c.code != 0) << c.script;
  }
}

// An ignored signal stays ignored across exec unless the spawn asks for its default.
TEST(ChildProcess, DefaultSignalsAreRestoredForTheChildOnly) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignored in the test process, with the previous action kept for restoring.
  sigaction(SIGUSR1, &ignore, &previous);
  const Words script = {"sh", "-c", "kill -USR1 $$; exit 0"};
  Result<ChildProcess> inheriting = ChildProcess::Spawn(script, currentEnvironment(), false);
  Result<ChildProcess> restored = ChildProcess::Spawn(script, currentEnvironment(), false, {SIGUSR1});
  ASSERT_TRUE(inheriting && restored);
  Result<ChildExit> survived = inheriting->wait();
  Result<ChildExit> killed = restored->wait();
  // Restored before the assertions, so that a failed one cannot leave SIGUSR1 ignored for later
  // tests.
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(survived && killed);
  EXPECT_EQ(survived->code, 0);
  EXPECT_EQ(killed->signal, SIGUSR1);
}

TEST(ChildProcess, RunsInAGroupOfItsOwnWithTheGivenEnvironment) {
  const fs::path out = scratch("group") / "out";
  // The child writes its process group, its pid and two variables; equal group and pid mean it
  // leads a group of its own.
  const std::string script =
      "echo \"$(ps -o pgid= -p $$ | tr -d ' ') $$ $HTTP_PROXY $KEEP\" > " + out.string();
  // The list includes PATH since the script calls ps and tr.
  ASSERT_TRUE(
      runToEnd({"sh", "-c", script}, {"PATH=/usr/bin:/bin", "HTTP_PROXY=http://127.0.0.1:9", "KEEP=1"}));
  const std::string text = readFile(out);
  std::istringstream fields(text);
  std::string pgid, pid, proxy, keep;
  fields >> pgid >> pid >> proxy >> keep;
  EXPECT_EQ(pgid, pid) << text;
  EXPECT_NE(pgid, std::to_string(::getpgrp()));
  EXPECT_EQ(proxy, "http://127.0.0.1:9");
  EXPECT_EQ(keep, "1");
}

TEST(ChildProcess, SignalGroupReachesTheChildsChildren) {
  const fs::path out = scratch("kill-group") / "grandchild";
  Result<ChildProcess> child = ChildProcess::Spawn(
      {"sh", "-c", "sleep 30 & echo $! > " + out.string() + "; wait"}, currentEnvironment(), false);
  // Next, it waits with no limit until the shell has written the background sleep's pid.
  ASSERT_TRUE(child);
  while (readFile(out).empty()) ::usleep(10000);
  const pid_t grandchild = std::stoi(readFile(out));
  ASSERT_TRUE(child->signalGroup(SIGTERM));
  Result<ChildExit> exit = child->wait();
  ASSERT_TRUE(exit);
  // The shell died of SIGTERM, so the code is -1.
  EXPECT_EQ(exit->code, -1);
  // kill with signal 0 only tests that the pid exists; this polls up to 200 × 10 ms, two seconds.
  for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) ::usleep(10000);
  EXPECT_NE(::kill(grandchild, 0), 0) << "the grandchild outlived its group's SIGTERM";
}

TEST(ChildProcess, StartFailuresNameTheProgram) {
  const fs::path dir = scratch("fail");
  std::ofstream(dir / "noexec") << "#!/bin/sh\n";
  fs::permissions(dir / "noexec", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    std::string text;
  };
  // A bare name that is not found says so; a path reports the system's error text for it.
  const Case cases[] = {
      {"no-such-program-here", "\"no-such-program-here\": executable file not found in $PATH"},
      {(dir / "missing").string(), (dir / "missing").string() + ": No such file or directory"},
      {(dir / "noexec").string(), (dir / "noexec").string() + ": Permission denied"},
  };
  for (const Case& c : cases) {
    Result<ChildProcess> child = ChildProcess::Spawn({c.program}, currentEnvironment(), false);
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error().text(), c.text);
  }
}

int highDescriptor(const fs::path& path, int atLeast) {
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
  // F_DUPFD picks the lowest free descriptor at or above atLeast, and the first one is then
  // closed; -1 comes back if either call fails.
  const int high = ::fcntl(fd, F_DUPFD, atLeast);
  ::close(fd);
  return high;
}

TEST(InheritedDescriptors, OnlyThoseHandedToTheProcessReachTheChild) {
  const fs::path dir = scratch("fds");
  // High numbers, so that the descriptors the listing opens in the child cannot match them.
  const int inherited = highDescriptor(dir / "inherited", 150);
  ASSERT_GE(inherited, 0);
  const InheritedDescriptors snapshot = InheritedDescriptors::Snapshot();
  EXPECT_TRUE(snapshot.descriptors().contains(inherited));
  // Opened after the snapshot, so it is not among the descriptors handed to the process.
  const int own = highDescriptor(dir / "own", 200);
  ASSERT_GE(own, 0);
  snapshot.closeOthersOnExec();

  const std::string script = "ls /dev/fd/ > " + (dir / "seen").string();
  ASSERT_TRUE(runToEnd({"sh", "-c", script}));
  const std::string seen = readFile(dir / "seen");
  EXPECT_NE(seen.find(std::to_string(inherited) + "\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(std::to_string(own) + "\n"), std::string::npos) << seen;
  ::close(own);
  ::close(inherited);
}

}  // namespace
}  // namespace tarnwick::process
