#pragma once

#include <string_view>

/// The shell scripts of interactive mode, built in from src/shell/scripts/.
namespace tarnwick::shell::scripts {

/// prompt.zsh: the status prompt, connection guard, Ctrl+C handling and completion for zsh.
extern const std::string_view kZshPrompt;
/// prompt.bash: the status prompt and connection guard for bash.
extern const std::string_view kBashPrompt;
/// functions.sh: the slash commands, for zsh and bash alike.
extern const std::string_view kFunctions;
/// tunnel.py: the ProxyCommand of /ssh.
extern const std::string_view kTunnel;

}  // namespace tarnwick::shell::scripts
