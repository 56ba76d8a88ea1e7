/*
 * Tests the JSON record a running process leaves about its session: the exact bytes from
 * encodeInfo, the round trip through parseInfo, the texts parseInfo refuses, the start time under
 * several time zones, and the registry that LoadActiveSessions reads from the directory named by
 * TARNWICK_HOME. The registry fixture writes entries into a temporary home and points
 * TARNWICK_HOME at it for each test. It fills records with this process's own pid so the liveness
 * check keeps them, while deadPid and a forged ProcStart give records the loader must drop.
 * isSameProcess and processStartIdentity decide liveness from the pid and, when one is recorded,
 * the process start identity.
 */
#include "session/info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "session/process_identity.h"
#include "session/session_fixture.h"

namespace tarnwick::session {
namespace {

namespace fs = std::filesystem;
using testsupport::EnvGuard;
using testsupport::TempDir;

Info sample() {
  return Info{4242, "sess_1", "US", "", "residential", "203.0.113.9", 8080, "2025-03-04T10:20:30+01:00",
              "", "", false, {}, ""};
}

TEST(InfoFormat, BytesExactlyWithModeAndIdentityOnlyWhenSet) {
  // Fields come in a fixed order with a two-space indent and no trailing newline; city is written
  // even when empty, while mode, proc_start and routes are left out when unset.
  EXPECT_EQ(encodeInfo(sample()),
            "{\n"
            "  \"pid\": 4242,\n"
            "  \"session_id\": \"sess_1\",\n"
            "  \"country\": \"US\",\n"
            "  \"city\": \"\",\n"
            "  \"type\": \"residential\",\n"
            "  \"exit_ip\": \"203.0.113.9\",\n"
            "  \"port\": 8080,\n"
            "  \"start_time\": \"2025-03-04T10:20:30+01:00\"\n"
            "}");
  // Setting both optional fields appends them after start_time, mode before proc_start, so
  // start_time gains a trailing comma.
  Info full = sample();
  full.Mode = "proxy";
  full.ProcStart = "boot/123";
  std::string encoded = encodeInfo(full);
  EXPECT_TRUE(encoded.ends_with("\"start_time\": \"2025-03-04T10:20:30+01:00\",\n"
                                "  \"mode\": \"proxy\",\n"
                                "  \"proc_start\": \"boot/123\"\n"
                                "}"))
      << encoded;
  // Round trip: parsing the encoded text must give a record equal field by field, optional fields
  // included.
  Result<Info> back = parseInfo(encoded);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
}

TEST(InfoFormat, RoutesOnlyWhenSomeAreOpen) {
  Info serving = sample();
  // Two routes, each written as an object with name and session_id in the order given, and only
  // because the list is non-empty.
  serving.Routes = {{"country-de", "sess_2"}, {"country-jp-session-a1", "sess_3"}};
  const std::string encoded = encodeInfo(serving);
  EXPECT_TRUE(encoded.ends_with("\"start_time\": \"2025-03-04T10:20:30+01:00\",\n"
                                "  \"routes\": [\n"
                                "    {\n"
                                "      \"name\": \"country-de\",\n"
                                "      \"session_id\": \"sess_2\"\n"
                                "    },\n"
                                "    {\n"
                                "      \"name\": \"country-jp-session-a1\",\n"
                                "      \"session_id\": \"sess_3\"\n"
                                "    }\n"
                                "  ]\n"
                                "}"))
      << encoded;
  Result<Info> back = parseInfo(encoded);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, serving);
  // A reader's routes of a newer writer: keys it does not know inside them are passed over too.
  Result<Info> newer = parseInfo(R"({"pid": 12, "routes": [{"name": "country-de", "session_id": "s", "port": 1}]})");
  // The extra port key inside a route is passed over; only name and session_id survive.
  ASSERT_TRUE(newer) << newer.error().text();
  EXPECT_EQ(newer->Routes, (std::vector<InfoRoute>{{"country-de", "s"}}));
}

TEST(InfoFormat, ParseRefusesWhatIsNotARecordOfAProcess) {
  // Each text fails for its own reason: not JSON, not an object, no pid, a pid of the wrong type,
  // fractional, zero, negative or beyond int range, a port beyond its range, a mode that is not a
  // string, or routes that are not an array of objects with string names.
  for (const char* text : {"", "not json", "[]", "null", "42", R"({"pid": "12"})", R"({"pid": 1.5})",
                           R"({"pid": 12, "port": "80"})", R"({"pid": 12, "mode": 3})", "{}", R"({"pid": 0})",
                           R"({"pid": -1})", R"({"pid": 99999999999})",
                           R"({"pid": 12, "port": 18446744073709551615})", R"({"pid": 12, "routes": {}})",
                           R"({"pid": 12, "routes": [1]})", R"({"pid": 12, "routes": [{"name": 3}]})"}) {
    EXPECT_FALSE(parseInfo(text)) << text;
  }
  // Unknown keys are skipped and a null city is accepted; with no proc_start the field parses
  // empty, which leaves the pid alone to decide liveness.
  Result<Info> older = parseInfo(R"({"pid": 12, "unknown": [1], "city": null})");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->PID, 12);
  EXPECT_EQ(older->ProcStart, "");
}

TEST(InfoFormat, StartTimeInTheLocalZoneOrZ) {
  // The zone is saved and restored because setenv and tzset change it for the whole process, and
  // later tests would inherit it.
  const char* oldTZ = std::getenv("TZ");
  std::string saved = oldTZ ? oldTZ : "";
  auto at = std::chrono::system_clock::from_time_t(1741080030);  // 2025-03-04T09:20:30Z
  struct Case {
    const char* tz;
    const char* text;
  };
  // POSIX TZ offsets count west as positive, so CET-1 prints +01:00 and <-0330>3:30 prints -03:30;
  // a zero offset prints Z rather than +00:00.
  for (const Case& c : {Case{"UTC0", "2025-03-04T09:20:30Z"}, Case{"CET-1", "2025-03-04T10:20:30+01:00"},
                        Case{"<-0330>3:30", "2025-03-04T05:50:30-03:30"}}) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // Adding 999 ms must not change the printed second, so the fraction is cut off, not rounded.
    EXPECT_EQ(formatStartTime(at + std::chrono::milliseconds(999)), c.text) << c.tz;
  }
  if (oldTZ) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

/// A pid that belonged to a process which has now exited and been reaped.
int deadPid() {
  // The child exits at once, and waitpid reaps it so the returned pid no longer names any process.
  pid_t child = ::fork();
  // _exit skips the test framework's exit handlers and stdio flushing in the child.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class RegistryTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the next statement runs.
  void write(const std::string& name, const std::string& content) { std::ofstream(home.path() / name) << content; }
  void writeInfo(const std::string& name, Info info) { write(name, encodeInfo(info)); }
  [[nodiscard]] bool exists(const std::string& name) const { return fs::exists(home.path() / name); }

  // This process's own pid makes the registry's liveness check keep the record.
  static Info live(std::string sessionID) {
    Info info = sample();
    info.PID = static_cast<int>(::getpid());
    info.SessionID = std::move(sessionID);
    return info;
  }

  // On a failed load the failure is recorded and an empty list is returned, so the callers'
  // comparisons still run.
  std::vector<std::string> listedIDs() {
    auto listed = LoadActiveSessions();
    EXPECT_TRUE(listed) << listed.error().text();
    std::vector<std::string> ids;
    if (listed) {
      for (const Info& info : *listed) ids.push_back(info.SessionID);
    }
    return ids;
  }

  TempDir home;
  // Declared after home so the directory exists when the variable is set; members are destroyed in
  // reverse order, so the variable is restored before the directory goes.
  EnvGuard homeVar{"TARNWICK_HOME", home.path().string()};
};

TEST_F(RegistryTest, ByteOrderOfNamesThenTheLegacyFile) {
  writeInfo("session.json", live("legacy"));
  writeInfo("session-99.json", live("ninety-nine"));
  writeInfo("session-100.json", live("hundred"));
  writeInfo("session-4242.json", live("four"));
  write("other.json", "not a session");
  // Names compare byte by byte: session-100, then session-4242, then session-99, because '1' < '4'
  // < '9'; the legacy session.json comes last, and other.json is neither listed nor removed.
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"hundred", "four", "ninety-nine", "legacy"}));
  EXPECT_TRUE(exists("other.json"));
}

TEST_F(RegistryTest, UnparsableAndDeadEntriesAreDeletedUnreadableOnesKept) {
  write("session-1.json", "{not json");
  write("session-2.json", "null");
  Info dead = live("dead");
  dead.PID = deadPid();
  writeInfo("session-3.json", dead);
  // A directory cannot be read as a file whatever the user, so the kept-unreadable case runs under
  // every account.
  fs::create_directory(home.path() / "session-4.json");  // cannot be read, even by root
  writeInfo("session-5.json", live("alive"));
  // Root ignores permission bits, so the no-permission file would be readable there and is only
  // checked for other users.
  bool permissionsBind = ::geteuid() != 0;
  if (permissionsBind) {
    writeInfo("session-6.json", live("locked"));
    fs::permissions(home.path() / "session-6.json", fs::perms::none);
  }

  // Only the live entry is listed; bad JSON, a null record and a dead process are deleted, while
  // unreadable entries are kept.
  EXPECT_EQ(listedIDs(), std::vector<std::string>{"alive"});
  EXPECT_FALSE(exists("session-1.json"));
  EXPECT_FALSE(exists("session-2.json"));
  EXPECT_FALSE(exists("session-3.json"));
  EXPECT_TRUE(exists("session-4.json"));
  EXPECT_TRUE(exists("session-5.json"));
  if (permissionsBind) {
    EXPECT_TRUE(exists("session-6.json"));
  }
}

TEST_F(RegistryTest, AnEntryWhosePidNowBelongsToAnotherProcessIsStale) {
  // Without a start identity for this process, pid reuse cannot be told apart, so the test stops
  // here.
  auto identity = processStartIdentity(::getpid());
  ASSERT_TRUE(identity) << "this platform records no process identity";
  Info same = live("same");
  same.ProcStart = *identity;
  Info reused = live("reused");
  reused.ProcStart = "another/process";
  Info older = live("older-writer");
  writeInfo("session-1.json", same);
  writeInfo("session-2.json", reused);
  writeInfo("session-3.json", older);

  EXPECT_TRUE(isSameProcess(same));
  EXPECT_FALSE(isSameProcess(reused));
  EXPECT_TRUE(isSameProcess(older)) << "without an identity the pid alone decides";
  // The entry whose identity does not match is deleted, while the entry written without proc_start
  // is kept on its pid alone.
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"same", "older-writer"}));
  EXPECT_FALSE(exists("session-2.json"));
}

TEST_F(RegistryTest, IdentitiesTellProcessesApart) {
  Info dead = live("dead");
  dead.PID = deadPid();
  EXPECT_FALSE(isSameProcess(dead));
  EXPECT_FALSE(processStartIdentity(dead.PID));
  Info parent = live("parent");
  parent.PID = static_cast<int>(::getppid());
  // The parent is alive but carries this process's identity, so the mismatch alone must refuse it;
  // value_or keeps the call valid where no identity exists.
  parent.ProcStart = processStartIdentity(::getpid()).value_or("x");
  EXPECT_FALSE(isSameProcess(parent)) << "the parent started before this process";
}

TEST_F(RegistryTest, AMissingDirectoryIsCreatedAndEmpty) {
  // The inner guard points TARNWICK_HOME at a path that does not exist yet; loading creates it and
  // lists nothing.
  EnvGuard fresh("TARNWICK_HOME", (home.path() / "new").string());
  EXPECT_TRUE(listedIDs().empty());
  EXPECT_TRUE(fs::is_directory(home.path() / "new"));
}

}  // namespace
}  // namespace tarnwick::session
