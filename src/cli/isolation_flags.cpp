#include "cli/isolation_flags.h"

namespace tarnwick::cli {

const char* const kIsolationHelp =
    "With --isolate (Linux only; `isolate = true` in config.toml makes it the default, --no-isolate\n"
    "overrides that) the command runs in a network of its own: it can reach the local proxy and its\n"
    "own loopback, nothing else. Direct connections, UDP and system-resolver lookups fail at once,\n"
    "even for programs that ignore the proxy variables. Services on this machine's loopback (a local\n"
    "database) are out of reach; unix sockets in the file system (D-Bus, an SSH or Docker agent) are not.";

void addIsolationFlags(CLI::App& command, IsolationFlags& flags) {
  addBoolFlag(command, "--isolate", flags.isolate,
              "Run in an isolated network that reaches nothing but the proxy (Linux)");
  addBoolFlag(command, "--no-isolate", flags.noIsolate, "Do not isolate, whatever config.toml says");
}

Result<bool> wantsIsolation(const IsolationFlags& flags, const config::Config& cfg) {
  if (flags.isolate && flags.noIsolate) return fail("--isolate and --no-isolate cannot be used together");
  if (flags.isolate) return true;
  if (flags.noIsolate) return false;
  return cfg.Isolate;
}

Result<std::optional<process::Isolation>> openIsolation(bool wanted) {
  if (!wanted) return std::optional<process::Isolation>();
  Result<process::Isolation> isolation = process::Isolation::Create();
  if (!isolation) return fail(process::isolationRefusedText(isolation.error()));
  return std::optional<process::Isolation>(std::move(*isolation));
}

}  // namespace tarnwick::cli
