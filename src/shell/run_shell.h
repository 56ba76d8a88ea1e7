#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process/inherited_descriptors.h"
#include "process/isolation.h"
#include "process/signal_relay.h"

namespace tarnwick::shell {

/// What the shell is started with besides the driver's own environment.
struct ShellRequest {
  int controlPort = 0;
  std::string secret;                             ///< the control server's per-run secret
  std::string ipType;                             ///< the configured default; empty means residential
  const process::Isolation* isolation = nullptr;  ///< where the shell runs, when isolated
};

/// Where zsh is looked for: /bin/zsh, or TARNWICK_ZSH_PATH when set (tests name a
/// missing path there to get bash).
std::string zshPath();

/// The shell program: `zsh` when it exists, else `shellVariable` ($SHELL) when it is
/// not empty, else /bin/bash.
std::string chooseShell(std::string_view zsh, bool zshExists, std::string_view shellVariable);

/// `inherited` with the session's entries put in place of any of the same name:
/// TARNWICK_CTRL, TARNWICK_CTRL_SECRET, TARNWICK_IPTYPE, SHELL_SESSIONS_DISABLE,
/// BASH_SILENCE_DEPRECATION_WARNING and NODE_USE_ENV_PROXY.
std::vector<std::string> shellEnvironment(std::vector<std::string> inherited, const ShellRequest& request);

/// Runs the sub-shell on this terminal and waits until it exits; its startup files and
/// the /ssh tunnel script are removed afterwards. From here on the process ignores SIGINT.
/// `hangups` receives SIGHUP and SIGTERM: either one reaches the shell as SIGHUP (the
/// hang-up that makes an interactive shell end its jobs and exit), so that the caller's
/// normal way out follows; one that came before the shell started keeps it from starting.
/// The shell gets only the descriptors of `inherited`.
void runShell(const ShellRequest& request, process::SignalRelay& hangups,
              const process::InheritedDescriptors& inherited);

}  // namespace tarnwick::shell
