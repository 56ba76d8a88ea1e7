/*
 * Builds the texts of the generated startup files and writes them for zsh or bash. The user's own
 * startup files are always sourced first; the prompt, the session variables and the slash-command
 * functions come after them. zsh gets a fresh directory holding a .zshenv and a .zshrc. bash gets
 * one rc file that sources the first of .bash_profile, .bash_login or .profile, and then .bashrc.
 */
#include "shell/startup_files.h"

#include <fmt/format.h>

#include "control/shell_quote.h"
#include "shell/scripts.h"

namespace tarnwick::shell {
namespace {

using control::shellQuote;

// The home directory is written quoted: a home such as "/Users/Ann Lee" is one word.
std::string sourceIfPresent(std::string_view home, std::string_view file, std::string_view tail = "") {
  const std::string path = shellQuote(home) + "/" + std::string(file);
  // The quoted path appears twice, so the test and the source name the same file. The tail follows
  // only the source; for example, " 2>/dev/null" hides errors while .bash_profile is read under
  // zsh.
  return fmt::format("[ -f {0} ] && source {0}{1}\n", path, tail);
}

// The variables the slash-command block expects before it.
std::string sessionSetup(const StartupSettings& settings) {
  // _TW_PROXY_CMD is quoted twice: the outer quoting serves this assignment, and the inner quoting
  // keeps the script path one word when the stored command runs. Only that variable is exported to
  // programs the shell starts. _TW_ISOLATED is empty, not 0, when the shell is not isolated.
  return fmt::format(
      "_TW_PROXY_SCRIPT={}\n"
      "export _TW_PROXY_CMD={}\n"
      "_TW_SELF={}\n"
      "_TW_ISOLATED={}\n",
      shellQuote(settings.tunnelScript), shellQuote("python3 " + shellQuote(settings.tunnelScript)),
      shellQuote(settings.self), settings.isolated ? "1" : "");
}

std::string commonTail(std::string_view prompt, const StartupSettings& settings) {
  return std::string(prompt) + sessionSetup(settings) + std::string(scripts::kFunctions);
}

}  // namespace

std::string zshEnvText(std::string_view home) {
  return sourceIfPresent(home, ".zshenv");
}

std::string zshRcText(const StartupSettings& settings) {
  return sourceIfPresent(settings.home, ".zprofile") + sourceIfPresent(settings.home, ".zshrc") +
         sourceIfPresent(settings.home, ".zlogin") +
         sourceIfPresent(settings.home, ".bash_profile", " 2>/dev/null") +
         commonTail(scripts::kZshPrompt, settings);
}

std::string bashRcText(const StartupSettings& settings) {
  const std::string home = shellQuote(settings.home);
  // The shell_session functions are stubbed before the user's files run, and save and update are
  // stubbed again afterwards, so that definitions made in those files do not stand.
  std::string text =
      "export SHELL_SESSIONS_DISABLE=1\n"
      "shell_session_save() { :; }\n"
      "shell_session_update() { :; }\n"
      "shell_session_history() { :; }\n"
      "shell_session_delete() { :; }\n";
  // As in a bash login shell, only the first of the three files that exists is sourced.
  text += fmt::format("if [ -f {0}/.bash_profile ]; then source {0}/.bash_profile\n", home);
  text += fmt::format("elif [ -f {0}/.bash_login ]; then source {0}/.bash_login\n", home);
  text += fmt::format("elif [ -f {0}/.profile ]; then source {0}/.profile; fi\n", home);
  text += sourceIfPresent(settings.home, ".bashrc");
  text +=
      "shell_session_save() { :; }\n"
      "shell_session_update() { :; }\n";
  return text + commonTail(scripts::kBashPrompt, settings);
}

std::optional<StartupFiles> createTempRC(std::string_view shell, const StartupSettings& settings,
                                         const std::string& tmpDir) {
  if (shell == "zsh") {
    Result<TempPath> dir = makeTempDirectory(tmpDir, "tarnwick-zsh-");
    if (!dir) return std::nullopt;
    (void)writeNewFile(dir->path() + "/.zshenv", zshEnvText(settings.home), 0666);
    const std::string rc = dir->path() + "/.zshrc";
    if (!writeNewFile(rc, zshRcText(settings), 0666)) return std::nullopt;
    return StartupFiles(std::move(*dir), rc);
  }
  if (shell == "bash") {
    Result<TempPath> rc = makeTempFile(tmpDir, "tarnwick-rc-", ".sh", bashRcText(settings));
    if (!rc) return std::nullopt;
    std::string path = rc->path();
    return StartupFiles(std::move(*rc), std::move(path));
  }
  // Any other shell gets no generated files; prepareLaunch then starts it as it is.
  return std::nullopt;
}

}  // namespace tarnwick::shell
