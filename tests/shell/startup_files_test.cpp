/*
 * Tests the temporary startup files that make zsh or bash source the user's own files, then the
 * program's prompt and functions. For zsh, createTempRC writes an owner-only directory under the
 * given temp directory, and for bash a single owner-only file; the returned StartupFiles removes
 * it when destroyed. Other shells or an unwritable directory give no value. bashOutput runs
 * generated text through a real bash to check its quoting.
 */
#include "shell/startup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/scripts.h"

namespace tarnwick::shell {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  // Each test gets its own emptied directory under the framework's temp directory, so leftovers
  // from earlier runs do not count.
  fs::path dir = fs::path(testing::TempDir()) / ("startup-files-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// What `bash -c script` prints on standard output.
std::string bashOutput(const std::string& script) {
  const fs::path file = scratch("bash") / "script.sh";
  std::ofstream(file) << script;
  std::string out;
  // The script is run from a file, so its text needs no quoting on the command line.
  FILE* pipe = ::popen(("bash " + file.string()).c_str(), "r");
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

TEST(StartupFiles, AHomeWithBlanksAndQuotesIsOneWord) {
  // A blank and an apostrophe in the path; the generated line must still treat the path as one
  // word.
  const fs::path home = scratch("home") / "Ann Lee's home";
  fs::create_directories(home);
  std::ofstream(home / ".zshenv") << "echo sourced\n";
  EXPECT_EQ(bashOutput(zshEnvText(home.string())), "sourced\n");
  // A missing .zshenv prints nothing and is not an error.
  EXPECT_EQ(bashOutput(zshEnvText((home / "missing").string())), "");
}

TEST(StartupFiles, ZshGetsAnOwnerOnlyDirectoryRemovedAfterwards) {
  const fs::path tmp = scratch("zsh");
  // The apostrophe in the script path must come out as '\'' inside single quotes.
  const StartupSettings settings{"/home/ann", "/tmp/tunnel it's.py", "/opt/tarnwick", false};
  fs::path dir;
  {
    std::optional<StartupFiles> files = createTempRC("zsh", settings, tmp.string());
    ASSERT_TRUE(files);
    dir = files->directory();
    EXPECT_EQ(dir.parent_path(), tmp);
    EXPECT_EQ(dir.filename().string().rfind("tarnwick-zsh-", 0), 0U);
    EXPECT_EQ(modeOf(dir), 0700U);
    EXPECT_EQ(files->path(), (dir / ".zshrc").string());
    EXPECT_EQ(readFile(dir / ".zshenv"), "[ -f '/home/ann'/.zshenv ] && source '/home/ann'/.zshenv\n");
    const std::string rc = readFile(files->path());
    EXPECT_EQ(rc.rfind("[ -f '/home/ann'/.zprofile ] && source '/home/ann'/.zprofile\n", 0), 0U);
    EXPECT_NE(rc.find(std::string(scripts::kZshPrompt)), std::string::npos);
    EXPECT_NE(rc.find("_TW_PROXY_SCRIPT='/tmp/tunnel it'\\''s.py'\n"), std::string::npos);
    EXPECT_NE(rc.find("_TW_SELF='/opt/tarnwick'\n"), std::string::npos);
    // An isolation flag of false is written as an empty value.
    EXPECT_NE(rc.find("_TW_ISOLATED=\n"), std::string::npos);
    EXPECT_TRUE(rc.ends_with(scripts::kFunctions));
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(StartupFiles, BashGetsAnOwnerOnlyFileRemovedAfterwards) {
  const fs::path tmp = scratch("bash-rc");
  fs::path rc;
  {
    std::optional<StartupFiles> files =
        createTempRC("bash", {"/home/ann", "/t.py", "/bin/tw", true}, tmp.string());
    ASSERT_TRUE(files);
    rc = files->path();
    EXPECT_EQ(rc.parent_path(), tmp);
    // Bash gets one file with a fixed prefix and the .sh extension.
    EXPECT_TRUE(rc.filename().string().starts_with("tarnwick-rc-") && rc.extension() == ".sh");
    EXPECT_EQ(modeOf(rc), 0600U);
    const std::string text = readFile(rc);
    EXPECT_NE(text.find("if [ -f '/home/ann'/.bash_profile ]; then source '/home/ann'/.bash_profile\n"),
              std::string::npos);
    EXPECT_NE(text.find(std::string(scripts::kBashPrompt)), std::string::npos);
    EXPECT_NE(text.find("_TW_ISOLATED=1\n"), std::string::npos) << "the prompt says no traffic goes direct";
  }
  EXPECT_FALSE(fs::exists(rc));
}

TEST(StartupFiles, NoneForOtherShellsOrAnUnwritableDirectory) {
  // fish has no startup form, and a missing temp directory makes creation fail.
  EXPECT_FALSE(createTempRC("fish", {}, scratch("fish").string()));
  EXPECT_FALSE(createTempRC("zsh", {}, "/nonexistent/dir"));
  EXPECT_FALSE(createTempRC("bash", {}, "/nonexistent/dir"));
}

TEST(TempFile, AnExecutableScriptIsTheOwnersAlone) {
  const fs::path tmp = scratch("tunnel");
  // The last argument asks for an executable file, giving 0700 rather than 0600.
  Result<TempPath> file = makeTempFile(tmp.string(), "tarnwick-ssh-", ".py", "print(1)\n", true);
  ASSERT_TRUE(file);
  EXPECT_EQ(readFile(file->path()), "print(1)\n");
  EXPECT_EQ(modeOf(file->path()), 0700U);
}

}  // namespace
}  // namespace tarnwick::shell
