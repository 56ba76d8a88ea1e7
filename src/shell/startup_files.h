#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/temp_file.h"

namespace tarnwick::shell {

/// What the generated startup files hold besides the fixed scripts.
struct StartupSettings {
  std::string home;          ///< $HOME: the user's own startup files are sourced from it
  std::string tunnelScript;  ///< the tunnel script of /ssh
  std::string self;          ///< this program's executable, whose `logout` /logout runs
  bool isolated = false;     ///< the shell runs in an isolated network (no traffic goes direct)
};

/// The generated startup files of one shell run, removed when this goes away.
class StartupFiles {
 public:
  StartupFiles(TempPath owned, std::string rcPath) : owned_(std::move(owned)), rcPath_(std::move(rcPath)) {}

  /// zsh: the generated .zshrc; bash: the rc file.
  [[nodiscard]] const std::string& path() const { return rcPath_; }
  /// zsh: the directory holding .zshenv and .zshrc (the shell's ZDOTDIR).
  [[nodiscard]] const std::string& directory() const { return owned_.path(); }

 private:
  TempPath owned_;
  std::string rcPath_;
};

/// Writes the startup files for a shell named "zsh" or "bash" into `tmpDir`: the
/// user's own startup files first, then the prompt and guard, the /ssh setup and the
/// slash commands. None for another shell or when they cannot be written.
std::optional<StartupFiles> createTempRC(std::string_view shell, const StartupSettings& settings,
                                         const std::string& tmpDir);

/// The texts of the files (for the tests).
std::string zshEnvText(std::string_view home);
std::string zshRcText(const StartupSettings& settings);
std::string bashRcText(const StartupSettings& settings);

}  // namespace tarnwick::shell
