/*
 * Checks loading and saving of the TOML config inside a fresh HOME with the program's variables
 * cleared. Load falls back to defaults when no file exists and applies the environment only once a
 * file exists. It fills empty values from the defaults and reports parse and directory errors with
 * fixed wording. Save writes keys in a fixed order with escaped strings. It goes through a file
 * that replaces the old one only when complete, so existing permissions hold unless the file holds
 * a key. The symlink itself survives, and a failed or unencodable write leaves the old file whole.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Errors from stat are ignored, leaving the zeroed mode, so a missing path reads as 0.
unsigned permissions(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A fresh home directory and none of the program's variables.
class ConfigTest : public ::testing::Test {
 protected:
  // mkdtemp fills in `pattern` in place, so `home` takes the created name.
  void SetUp() override {
    char pattern[] = "/tmp/tarnwick-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    // Saves then clears each variable, so only what a test sets is seen.
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("HOME", home.c_str(), 1);
    // umask 022 alone would leave new directories 0755; expecting 0700 shows the code sets modes
    // itself.
    oldUmask = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldUmask);
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(home);
  }

  fs::path configDir() const { return home / ".tarnwick"; }
  fs::path configFile() const { return configDir() / "config.toml"; }
  void writeConfig(std::string_view content) {
    fs::create_directories(configDir());
    writeFile(configFile(), content);
  }

  // Every variable this fixture clears and restores, HOME included.
  static constexpr const char* kVariables[] = {"HOME", "TARNWICK_HOME", "TARNWICK_API_KEY",
                                               "TARNWICK_API_URL"};
  fs::path home;
  std::vector<std::pair<std::string, std::string>> saved;
  mode_t oldUmask = 0;
};

TEST_F(ConfigTest, MissingFileGivesDefaultsAndIgnoresEnvironment) {
  ::setenv("TARNWICK_API_KEY", "env-key", 1);
  ::setenv("TARNWICK_API_URL", "http://127.0.0.1:9", 1);
  // No file yet: defaults, with the API key and URL from the environment ignored.
  auto config = Load();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(*config, Default());
  EXPECT_FALSE(config->HasAuth());
  EXPECT_EQ(config->APIURL, kDefaultAPIURL);
  // Load creates the directory owner-only even when no file exists.
  EXPECT_EQ(permissions(configDir()), 0700u);
  EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(ConfigTest, DefaultsAreTheDocumentedValues) {
  const Config config = Default();
  EXPECT_EQ(config.APIKey, "");
  EXPECT_EQ(config.DefaultCountry, "");
  EXPECT_EQ(config.DefaultPort, 41900);
  EXPECT_EQ(config.DefaultType, "residential");
  EXPECT_EQ(config.DefaultProtocol, "http");
  EXPECT_EQ(config.LogLevel, "info");
  EXPECT_TRUE(config.UsageWarnings);
  EXPECT_EQ(config.AutoDisconnect, 0);
  EXPECT_TRUE(config.APIURL.starts_with("https://"));
  EXPECT_FALSE(config.APIURL.ends_with("/"));
}

TEST_F(ConfigTest, EnvironmentAppliesOnceAFileExistsEvenEmpty) {
  writeConfig("");
  ::setenv("TARNWICK_API_KEY", "env-key", 1);
  ::setenv("TARNWICK_API_URL", "http://127.0.0.1:9", 1);
  auto config = Load();
  ASSERT_TRUE(config) << config.error().text();
  Config want = Default();
  want.APIKey = "env-key";
  want.APIURL = "http://127.0.0.1:9";
  EXPECT_EQ(*config, want);
}

TEST_F(ConfigTest, ApiKeyPrecedenceFlagThenEnvironmentThenFile) {
  writeConfig("api_key = \"file-key\"\napi_url = \"https://file.example\"\n");
  auto fromFile = Load();
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->APIKey, "file-key");
  EXPECT_EQ(fromFile->APIURL, "https://file.example");

  ::setenv("TARNWICK_API_KEY", "env-key", 1);
  ::setenv("TARNWICK_API_URL", "", 1);  // empty: the file's value stays
  auto fromEnv = Load();
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->APIKey, "env-key");
  EXPECT_EQ(fromEnv->APIURL, "https://file.example");

  // An empty flag keeps the key from the environment.
  fromEnv->ApplyFlag("");
  EXPECT_EQ(fromEnv->APIKey, "env-key");
  fromEnv->ApplyFlag("flag-key");
  EXPECT_EQ(fromEnv->APIKey, "flag-key");
}

TEST_F(ConfigTest, ReadsEveryKeyIgnoresUnknownOnesAndFillsEmptyValues) {
  // Zero and empty values fall back to defaults, while false and a non-zero auto_disconnect_at are
  // kept. The unknown key and everything under the [extra] table are ignored.
  writeConfig(
      "api_key = \"k\"\n"
      "default_country = \"DE\"\n"
      "default_port = 0\n"
      "default_type = \"\"\n"
      "default_protocol = \"\"\n"
      "api_url = \"\"\n"
      "log_level = \"\"\n"
      "usage_warnings = false\n"
      "auto_disconnect_at = 1700000000\n"
      "theme = \"dark\"\n"
      "[extra]\n"
      "api_key = \"not this one\"\n");
  auto config = Load();
  ASSERT_TRUE(config) << config.error().text();
  Config want = Default();
  want.APIKey = "k";
  want.DefaultCountry = "DE";
  want.UsageWarnings = false;
  want.AutoDisconnect = 1700000000;
  EXPECT_EQ(*config, want);
}

TEST_F(ConfigTest, BadFilesFailWithParseErrorAndStayUntouched) {
  // Errors name the 1-based line, and the type message names what was found; a port beyond range
  // is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"api_key = \"unterminated\n", "cannot parse config: line 1"},
      {"api_key = k\n", "cannot parse config: line 1"},
      {"default_port = \"41900\"\n",
       "cannot parse config: line 1: default_port must be an integer, not a string"},
      {"\n\nusage_warnings = \"yes\"\n", "cannot parse config: line 3: usage_warnings must be a boolean"},
      {"api_key = 5\n", "cannot parse config: line 1: api_key must be a string, not an integer"},
      {"default_port = 99999999999\n", "cannot parse config: line 1: default_port is out of range"},
  };
  for (const auto& [content, want] : cases) {
    writeConfig(content);
    auto config = Load();
    ASSERT_FALSE(config) << content;
    EXPECT_TRUE(config.error().text().starts_with(want)) << config.error().text();
    // A failed load never rewrites the file.
    EXPECT_EQ(readFile(configFile()), content);
  }
}

TEST_F(ConfigTest, UnreadableFileFailsWithReadError) {
  // A directory at the file's path turns the read into a read error rather than a parse error.
  fs::create_directories(configFile());  // a directory where the file should be
  auto config = Load();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "cannot read config: read " + configFile().string() + ": is a directory");
}

TEST_F(ConfigTest, TarnwickHomeIsCreatedAndWinsOverLocalMode) {
  // The marker would pick .tarnwick-local, but TARNWICK_HOME takes precedence.
  writeFile(home / ".tarnwick-mode", "local\n");
  const fs::path custom = home / "a" / "b" / "tw";
  ::setenv("TARNWICK_HOME", custom.c_str(), 1);
  EXPECT_FALSE(IsLocalMode());
  auto dir = Dir();
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(*dir, custom);
  EXPECT_EQ(permissions(custom), 0700u);
  // Missing parents are created owner-only as well.
  EXPECT_EQ(permissions(home / "a"), 0700u);
  EXPECT_EQ(Path().value(), custom / "config.toml");
}

TEST_F(ConfigTest, LocalModeMarker) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"local\n", ".tarnwick-local"},
      {"  local \t\n", ".tarnwick-local"},
      {"LOCAL\n", ".tarnwick"},
      {"local mode", ".tarnwick"},
  };
  for (const auto& [marker, want] : cases) {
    writeFile(home / ".tarnwick-mode", marker);
    auto dir = Dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, home / want) << marker;
  }
  fs::remove(home / ".tarnwick-mode");
  EXPECT_FALSE(IsLocalMode());
}

TEST_F(ConfigTest, DirectoryFailures) {
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(IsLocalMode());
  auto noHome = Load();
  ASSERT_FALSE(noHome);
  EXPECT_EQ(noHome.error().text(), "cannot find home directory: $HOME is not defined");

  writeFile(home / "plain-file", "x");
  ::setenv("TARNWICK_HOME", (home / "plain-file" / "tw").c_str(), 1);
  auto blocked = Save(Default());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(),
            "cannot create config directory: mkdir " + (home / "plain-file").string() + ": not a directory");
}

TEST_F(ConfigTest, SaveWritesOrderedLinesWithMode0600) {
  Config config = Default();
  config.APIKey = "tw_abc";
  ASSERT_TRUE(Save(config));
  // Defaults are written in a fixed key order; the empty default_country is left out.
  EXPECT_EQ(readFile(configFile()),
            "api_key = \"tw_abc\"\n"
            "default_port = 41900\n"
            "default_type = \"residential\"\n"
            "default_protocol = \"http\"\n"
            "api_url = \"" +
                std::string(kDefaultAPIURL) +
                "\"\n"
                "log_level = \"info\"\n"
                "usage_warnings = true\n"
                "auto_disconnect_at = 0\n");
  EXPECT_EQ(permissions(configFile()), 0600u);

  config.DefaultCountry = "JP";
  config.UsageWarnings = false;
  ASSERT_TRUE(Save(config));
  const std::string text = readFile(configFile());
  // A set country takes its place between api_key and default_port.
  EXPECT_TRUE(text.starts_with("api_key = \"tw_abc\"\ndefault_country = \"JP\"\ndefault_port = 41900\n"))
      << text;
  EXPECT_NE(text.find("\nusage_warnings = false\n"), std::string::npos);
}

TEST_F(ConfigTest, SaveEscapesStringsAndLoadReadsThemBack) {
  Config config = Default();
  // Quote, backslash, newline, tab, a control byte, DEL and non-ASCII text test the escaping.
  config.APIKey = "q\"b\\n\nt\tc\x01 del\x7f é✓";
  config.DefaultCountry = "GB";
  config.DefaultPort = 8080;
  config.APIURL = "http://127.0.0.1:8443";
  config.LogLevel = "debug";
  config.AutoDisconnect = -1;
  ASSERT_TRUE(Save(config));
  EXPECT_TRUE(readFile(configFile())
                  .starts_with(R"(api_key = "q\"b\\n\nt\tc\u0001 del\u007F é✓")"
                               "\n"));
  auto loaded = Load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, config);
}

TEST_F(ConfigTest, SaveKeepsPermissionsAndLeavesNoTemporaryFile) {
  writeConfig("api_key = \"old\"\n");
  fs::permissions(configFile(), fs::perms(0640));
  // Default() has no key, so the existing 0640 mode is kept.
  ASSERT_TRUE(Save(Default()));
  EXPECT_EQ(permissions(configFile()), 0640u);
  const std::vector<fs::path> entries{fs::directory_iterator(configDir()), fs::directory_iterator()};
  // Only the config file remains; the temporary file used for writing is gone.
  EXPECT_EQ(entries, std::vector<fs::path>{configFile()});
}

// A key written into a file others could read would leak it; the owner's own
// choice of bits holds only while the file holds no key.
TEST_F(ConfigTest, SaveMakesAFileHoldingTheKeyOwnerOnly) {
  writeConfig("api_url = \"http://127.0.0.1:1\"\n");
  fs::permissions(configFile(), fs::perms(0644));
  Config config = Default();
  config.APIKey = "tw_secret";
  // Writing a key forces 0600 even though the file was 0644.
  ASSERT_TRUE(Save(config));
  EXPECT_EQ(permissions(configFile()), 0600u);
}

TEST_F(ConfigTest, SaveReplacesTheFileBehindASymlink) {
  fs::create_directories(configDir());
  writeFile(home / "dotfiles.toml", "api_key = \"old\"\n");
  fs::create_symlink(home / "dotfiles.toml", configFile());
  Config config = Default();
  config.APIKey = "new";
  ASSERT_TRUE(Save(config));
  // The link stays, and the file it points to gets the new content.
  EXPECT_TRUE(fs::is_symlink(configFile()));
  EXPECT_TRUE(readFile(home / "dotfiles.toml").starts_with("api_key = \"new\"\n"));
}

// A write cut short (here by a file-size limit, as by a full disk) must leave
// the previous file whole.
TEST_F(ConfigTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string old = "api_key = \"precious\"\n";
  writeConfig(old);
  Config config = Default();
  // 4096 bytes of key cannot fit under the 64-byte limit set below.
  config.APIKey = std::string(4096, 'k');

  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit tight = saved;
  tight.rlim_cur = 64;
  // Ignoring SIGXFSZ makes the oversized write fail with an error instead of ending the test
  // process.
  auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto result = Save(config);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("cannot write config: write ")) << result.error().text();
  EXPECT_EQ(readFile(configFile()), old);
  const std::vector<fs::path> entries{fs::directory_iterator(configDir()), fs::directory_iterator()};
  // The partial temporary file is removed; only the old config remains.
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(ConfigTest, SaveRefusesTextTomlCannotHold) {
  const std::string old = "api_key = \"precious\"\n";
  writeConfig(old);
  Config config = Default();
  // An 0xff byte is not valid UTF-8, so encoding fails before anything is written.
  config.APIKey = "bad\xff";
  auto result = Save(config);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "cannot encode config: api_key is not valid UTF-8");
  EXPECT_EQ(readFile(configFile()), old);
}

}  // namespace
}  // namespace tarnwick::config
