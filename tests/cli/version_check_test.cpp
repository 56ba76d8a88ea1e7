/*
 * Checks the version-check path from its parts up. These cover semver parsing and comparison,
 * update advice per install method, cache freshness and JSON encoding. Fixtures then point
 * TARNWICK_HOME and TMPDIR at a scratch tree and the API URL at a local TestServer. That lets
 * getCachedOrFetchVersion and checkVersionAs be followed: a fresh cache avoids a request, a stale
 * one is refetched and rewritten, failures never block, and a shared temporary cache is never read
 * through a planted link.
 */
#include "cli/version_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <map>
#include <sstream>

#include "api/test_server.h"
#include "cli/version.h"
#include "cli/version_cache.h"
#include "display/display.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
using api::testing::TestServer;

// Fixed epoch seconds handed to every clock, so cache ages are exact.
constexpr std::int64_t kNow = 1'700'000'000;
// The server's reply; its min_required of 0.2.0 differs from the 0.0.1 writeCache stores, so a
// test can tell where an entry came from.
constexpr const char* kAnswer = R"({"latest":"0.3.0","min_required":"0.2.0","changelog_url":"https://c.example"})";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ParseSemver, ReadsThreeNumbersAndCountsTheRestAsZero) {
  const std::map<std::string, std::array<int, 3>> cases = {
      {"1.2.3", {1, 2, 3}},      {"v1.4.2", {1, 4, 2}}, {"1.4.2-rc.1", {1, 4, 2}}, {"1.10", {1, 10, 0}},
      {"2.x.1", {2, 0, 1}},      {"1.2.3.4", {1, 2, 0}}, {"", {0, 0, 0}},          {"dev", {0, 0, 0}},
      {"v0.1.0-beta", {0, 1, 0}}, {"3", {3, 0, 0}},       {"1..5", {1, 0, 5}},      {"1.2.3x", {1, 2, 0}},
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(parseSemver(text), numbers) << text;
}

TEST(CompareVersions, ComparesMajorThenMinorThenPatchAsNumbers) {
  EXPECT_EQ(compareVersions("0.1.0", "0.2.0"), -1);
  // Numeric, not textual: 10 beats 9 in the minor part.
  EXPECT_EQ(compareVersions("0.10.0", "0.9.9"), 1);
  EXPECT_EQ(compareVersions("1.0.0", "0.99.99"), 1);
  // Equal, because the "v" and "-beta" are ignored when parsing.
  EXPECT_EQ(compareVersions("0.1.0", "v0.1.0-beta"), 0);
  EXPECT_EQ(compareVersions("0.1.0", "0.1.1"), -1);
  EXPECT_EQ(compareVersions("0.1", "0.1.0"), 0);
}

TEST(UpdateCommand, FitsTheInstallMethod) {
  EXPECT_EQ(updateCommandFor("npm"), "npm update -g tarnwick");
  EXPECT_EQ(updateCommandFor("brew"), "brew upgrade tarnwick");
  EXPECT_EQ(updateCommandFor("direct"), "Download the latest release from " + std::string(kReleasePageURL));
  EXPECT_EQ(updateCommandFor("source"), "Visit " + std::string(kReleasePageURL));
}

TEST(VersionCacheEntry, IsFreshBelowThirtyMinutesAndWhenDatedInTheFuture) {
  // Only checked_at matters for freshness; the three strings are left empty.
  const auto at = [](std::int64_t checkedAt) { return versionCache{"", "", "", checkedAt}; };
  EXPECT_TRUE(isFresh(at(kNow), kNow));
  EXPECT_TRUE(isFresh(at(kNow - 29 * 60), kNow));
  // Fresh means now minus checked_at is under 1800 seconds: 1799 is fresh, 1800 is not.
  EXPECT_TRUE(isFresh(at(kNow - 30 * 60 + 1), kNow));
  EXPECT_FALSE(isFresh(at(kNow - 30 * 60), kNow));
  // An entry dated an hour ahead counts as fresh.
  EXPECT_TRUE(isFresh(at(kNow + 3600), kNow));
}

TEST(VersionCacheEntry, FreshnessOfAnyDateAFileCanHold) {
  const auto at = [](std::int64_t checkedAt) { return versionCache{"", "", "", checkedAt}; };
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // kNow minus the minimum, and later the maximum minus -kNow, overflow a 64-bit subtraction; the
  // expected answers are those of the true difference.
  EXPECT_FALSE(isFresh(at(kMin), kNow));
  EXPECT_FALSE(isFresh(at(kMin), 0));
  EXPECT_TRUE(isFresh(at(kMax), kNow));
  EXPECT_FALSE(isFresh(at(-kNow), kMax));
}

TEST(VersionCacheEntry, EncodesCompactlyInFieldOrder) {
  const versionCache entry{"0.2.0", "0.1.0", "", 42};
  const std::string text = encodeVersionCache(entry);
  // Compact JSON with keys in field order and checked_at as a number.
  EXPECT_EQ(text, R"({"latest":"0.2.0","min_required":"0.1.0","changelog_url":"","checked_at":42})");
  EXPECT_EQ(decodeVersionCache(text), entry);
  EXPECT_FALSE(decodeVersionCache("{broken").has_value());
  // Valid JSON with a string where the number belongs is refused like broken JSON.
  EXPECT_FALSE(decodeVersionCache(R"({"checked_at":"soon"})").has_value());
}

// A fresh TARNWICK_HOME and TMPDIR, restored afterwards; output kept away from the terminal.
class VersionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnwick-vcache-XXXXXX";
    // A private scratch root holding both home and tmp, removed in TearDown.
    root_ = ::mkdtemp(pattern);
    for (const char* name : {"TARNWICK_HOME", "TMPDIR"}) {
      // Only variables that were set are saved, so TearDown can tell unset from empty.
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
    fs::create_directory(root_ / "home");
    fs::create_directory(root_ / "tmp");
    ::setenv("TARNWICK_HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    display::SetSink([this](std::string_view text) { output_ += text; });
    // Version requests go to the local server, which answers kAnswer until a test changes it.
    config_.APIURL = server_.url();
    server_.answer(200, kAnswer);
  }

  void TearDown() override {
    display::SetSink({});
    // Unset first, then restore only what existed, so variables that were absent stay absent.
    for (const char* name : {"TARNWICK_HOME", "TMPDIR"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root_);
  }

  static EpochClock clockAt(std::int64_t now) {
    // A fixed clock, so freshness never depends on the real time.
    return [now] { return now; };
  }

  void writeCache(const fs::path& path, std::int64_t checkedAt) {
    // MinRequired "0.0.1" marks an entry as read from the cache rather than fetched.
    std::ofstream(path) << encodeVersionCache({"0.1.0", "0.0.1", "", checkedAt});
  }

  fs::path homeCache() const { return root_ / "home" / "version-check.json"; }

  fs::path root_;
  std::map<std::string, std::string> saved_;
  std::string output_;
  TestServer server_;
  config::Config config_;
};

TEST_F(VersionCacheTest, CacheAged29MinutesIsUsedAnd30MinutesIsRefreshed) {
  writeCache(homeCache(), kNow - 29 * 60);
  auto entry = getCachedOrFetchVersion(config_, clockAt(kNow));
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->MinRequired, "0.0.1");
  // At 29 minutes the cache was used and the server never asked.
  EXPECT_EQ(server_.requests(), 0);

  writeCache(homeCache(), kNow - 30 * 60);
  entry = getCachedOrFetchVersion(config_, clockAt(kNow));
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(*entry, (versionCache{"0.3.0", "0.2.0", "https://c.example", kNow}));
  // At exactly 30 minutes the entry is stale, and one request replaces it.
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_EQ(server_.last().target, "/v1/version");
  // The version endpoint is asked without credentials.
  EXPECT_EQ(server_.last().header("Authorization"), "<absent>");
  // The refetched entry is written back with checked_at set to the clock's now.
  EXPECT_EQ(decodeVersionCache(readFile(homeCache())), *entry);
}

TEST_F(VersionCacheTest, SlowServiceFailsWithinTheLimitAndLeavesTheCache) {
  writeCache(homeCache(), kNow - 3600);
  const std::string before = readFile(homeCache());
  // The server holds every reply until release, so only the limits can end the request.
  server_.holdAnswers();
  const std::chrono::milliseconds limit(150);
  // All three timeouts passed are 150ms, so the call must give up rather than hang.
  auto entry = getCachedOrFetchVersion(config_, clockAt(kNow), {limit, limit, limit});
  server_.release();
  ASSERT_FALSE(entry);
  // A failed refresh leaves the stale file as it was.
  EXPECT_EQ(readFile(homeCache()), before);
}

TEST_F(VersionCacheTest, RefusalAndWarningFollowTheAnswer) {
  // 0.1.0 is below min_required 0.2.0, so the check refuses and prints the update and changelog
  // lines.
  EXPECT_FALSE(checkVersionAs(config_, {.version = "0.1.0", .now = clockAt(kNow)}));
  EXPECT_EQ(output_,
            "✗ This version (0.1.0) is no longer supported. Minimum required: 0.2.0\n"
            "  Update: " + UpdateCommand() + "\n  Changelog: https://c.example\n");
  output_.clear();
  // 0.2.5 meets the minimum but trails latest 0.3.0, so it passes with a warning.
  EXPECT_TRUE(checkVersionAs(config_, {.version = "0.2.5", .now = clockAt(kNow)}));
  EXPECT_EQ(output_, "⚠ Update available: 0.3.0 (you have 0.2.5). Run: " + UpdateCommand() + "\n");
  EXPECT_EQ(server_.requests(), 1);  // the second check used the cache
}

TEST_F(VersionCacheTest, DevelopmentBuildsAndSkippedChecksNeverAsk) {
  // A "dev" build or skip = true returns true without a request, output or cache file.
  EXPECT_TRUE(checkVersionAs(config_, {.version = "dev", .now = clockAt(kNow)}));
  EXPECT_TRUE(checkVersionAs(config_, {.version = "0.1.0", .skip = true, .now = clockAt(kNow)}));
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_EQ(output_, "");
  EXPECT_FALSE(fs::exists(homeCache()));
}

TEST_F(VersionCacheTest, FailuresNeverBlock) {
  // Error statuses with an HTML body still let the command run.
  for (int status : {500, 401, 403}) {
    server_.answer(status, "<html>down</html>", "text/html");
    EXPECT_TRUE(checkVersionAs(config_, {.version = "0.1.0", .now = clockAt(kNow)})) << status;
  }
  // Truncated JSON counts as a failure too: nothing printed and nothing cached.
  server_.answer(200, "{\"latest\":");
  EXPECT_TRUE(checkVersionAs(config_, {.version = "0.1.0", .now = clockAt(kNow)}));
  EXPECT_EQ(output_, "");
  EXPECT_FALSE(fs::exists(homeCache()));
}

// With the configuration directory unavailable the cache sits in the shared
// temporary directory, where another user may have planted a link.
class SharedTempCacheTest : public VersionCacheTest {
 protected:
  // TARNWICK_HOME below a regular file cannot be created, so the cache falls back to TMPDIR.
  void SetUp() override {
    VersionCacheTest::SetUp();
    std::ofstream(root_ / "file") << "x";
    ::setenv("TARNWICK_HOME", (root_ / "file" / "home").c_str(), 1);
  }
  fs::path tempCache() const { return root_ / "tmp" / "tarnwick-version-cache.json"; }
};

TEST_F(SharedTempCacheTest, LivesInTheTemporaryDirectory) {
  EXPECT_EQ(versionCacheFile(), tempCache());
  ASSERT_TRUE(getCachedOrFetchVersion(config_, clockAt(kNow)));
  struct stat st {};
  // lstat, so a symlink at the path would show as a link rather than its target.
  ASSERT_EQ(::lstat(tempCache().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Owner read/write only, since the directory is shared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SharedTempCacheTest, PlantedLinkIsReplacedNeverFollowed) {
  const fs::path victim = root_ / "victim";
  // The victim is fresh and carries MinRequired 0.0.1, so reading through the link would skip the
  // request.
  writeCache(victim, kNow);  // fresh, but reached only through the link
  const std::string before = readFile(victim);
  fs::create_symlink(victim, tempCache());

  auto entry = getCachedOrFetchVersion(config_, clockAt(kNow));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->MinRequired, "0.2.0");  // the linked entry was not read
  EXPECT_EQ(server_.requests(), 1);
  // The target behind the link is never written.
  EXPECT_EQ(readFile(victim), before);
  EXPECT_FALSE(fs::is_symlink(tempCache()));
  EXPECT_EQ(decodeVersionCache(readFile(tempCache())), *entry);
  // Only the cache file may remain in tmp; no temporary file is left behind.
  for (const auto& item : fs::directory_iterator(root_ / "tmp")) {
    EXPECT_EQ(item.path(), tempCache()) << "left behind: " << item.path();
  }
}

}  // namespace
}  // namespace tarnwick::cli
