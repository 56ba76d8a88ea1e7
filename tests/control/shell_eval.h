#pragma once

// Runs text through a real POSIX shell's `eval`, as the interactive shell's
// functions do with the control server's replies.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tarnwick::control::testsupport {

/// Evaluates `script` in `sh`, then gives the value of each variable in `names`.
inline std::map<std::string, std::string> evalInShell(const std::string& script, const std::vector<std::string>& names) {
  // The names are plain identifiers; the values travel NUL-separated, so any byte survives.
  const std::string program = R"(eval "$1"; shift; for n do eval "v=\${$n}"; printf '%s\0' "$v"; done)";
  std::vector<std::string> args = {"sh", "-c", program, "sh", script};
  args.insert(args.end(), names.begin(), names.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);

  std::map<std::string, std::string> values;
  std::size_t start = 0;
  for (const std::string& name : names) {
    const std::size_t end = output.find('\0', start);
    if (end == std::string::npos) break;
    values[name] = output.substr(start, end - start);
    start = end + 1;
  }
  return values;
}

}  // namespace tarnwick::control::testsupport
