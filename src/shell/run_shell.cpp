#include "shell/run_shell.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "process/child_process.h"
#include "process/group_kill_timer.h"
#include "process/own_executable.h"
#include "process/suspend_with_child.h"
#include "process/terminal_handover.h"
#include "shell/scripts.h"
#include "shell/startup_files.h"

namespace tarnwick::shell {
namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void ignoreInterrupts() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
}

/// The program the shell starts, its startup files and the tunnel script they name.
struct ShellLaunch {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::optional<TempPath> tunnel;
  std::optional<StartupFiles> files;
};

ShellLaunch prepareLaunch(const ShellRequest& request) {
  ShellLaunch launch;
  const std::string zsh = zshPath();
  const std::string shell = chooseShell(zsh, std::filesystem::exists(zsh), environmentValue("SHELL"));
  launch.args = {shell};
  launch.env = shellEnvironment(process::currentEnvironment(), request);

  const std::string name = std::filesystem::path(shell).filename().string();
  if (name != "zsh" && name != "bash") return launch;
  const std::string tmpDir = tempDirectory();
  Result<TempPath> tunnel = makeTempFile(tmpDir, "tarnwick-ssh-", ".py", scripts::kTunnel, true);
  if (!tunnel) return launch;
  Result<std::string> self = process::ownExecutablePath();
  const StartupSettings settings{environmentValue("HOME"), tunnel->path(), self ? *self : "tarnwick",
                                 request.isolation != nullptr};
  launch.tunnel.emplace(std::move(*tunnel));
  std::optional<StartupFiles> files = createTempRC(name, settings, tmpDir);
  if (!files) return launch;
  launch.files.emplace(std::move(*files));
  if (name == "zsh") {
    launch.env.push_back("ZDOTDIR=" + launch.files->directory());
  } else {
    launch.args.insert(launch.args.end(), {"--noprofile", "--rcfile", launch.files->path()});
  }
  return launch;
}

// A shell whose startup files ignore the hang-up would outlive it and keep the session
// open: after this grace period it is killed.
constexpr std::chrono::seconds kHangupGrace{3};

void waitForShell(process::ChildProcess& shell, process::SignalRelay& hangups, bool foreground) {
  process::TerminalHandover terminal(shell.pid(), foreground);
  const pid_t group = shell.pid();
  // Shared: the relay's thread may still run a forward it took just before it was replaced.
  const auto escalation = std::make_shared<process::GroupKillTimer>(group, kHangupGrace);
  const auto hangUp = [group, escalation] {
    ::kill(-group, SIGHUP);
    escalation->arm();
  };
  if (hangups.setForward([hangUp](int) { hangUp(); })) hangUp();
  std::function<void()> onStop;
  if (foreground) onStop = [&terminal, &shell] { process::suspendWithChild(terminal, shell); };
  (void)shell.wait(onStop);  // how the shell ended changes nothing
  hangups.setForward({});
  escalation->disarm();
  terminal.takeBack();
}

}  // namespace

std::string zshPath() {
  const std::string path = environmentValue("TARNWICK_ZSH_PATH");
  return path.empty() ? "/bin/zsh" : path;
}

std::string chooseShell(std::string_view zsh, bool zshExists, std::string_view shellVariable) {
  if (zshExists) return std::string(zsh);
  if (!shellVariable.empty()) return std::string(shellVariable);
  return "/bin/bash";
}

std::vector<std::string> shellEnvironment(std::vector<std::string> inherited, const ShellRequest& request) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"TARNWICK_CTRL", std::to_string(request.controlPort)},
      {"TARNWICK_CTRL_SECRET", request.secret},
      {"TARNWICK_IPTYPE", request.ipType.empty() ? "residential" : request.ipType},
      {"SHELL_SESSIONS_DISABLE", "1"},
      {"BASH_SILENCE_DEPRECATION_WARNING", "1"},
      // Node's fetch and http honour the proxy variables only when told to.
      {"NODE_USE_ENV_PROXY", "1"},
  };
  std::erase_if(inherited, [&entries](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    return std::any_of(entries.begin(), entries.end(), [&name](const auto& e) { return e.first == name; });
  });
  for (const auto& [name, value] : entries) inherited.push_back(name + "=" + value);
  return inherited;
}

void runShell(const ShellRequest& request, process::SignalRelay& hangups,
              const process::InheritedDescriptors& inherited) {
  ShellLaunch launch = prepareLaunch(request);
  ignoreInterrupts();
  if (hangups.received()) return;
  inherited.closeOthersOnExec();
  const bool foreground = process::ownsForegroundTerminal();
  // The shell and its programs get Ctrl+C as usual, although this process ignores it.
  Result<process::ChildProcess> shell =
      process::ChildProcess::Spawn(launch.args, launch.env, foreground, {SIGINT}, request.isolation);
  if (!shell) return;  // a shell that cannot start: straight on to the end of the session
  waitForShell(*shell, hangups, foreground);
}

}  // namespace tarnwick::shell
