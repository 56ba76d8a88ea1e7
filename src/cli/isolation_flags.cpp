/*
 * Turns the --isolate and --no-isolate pair into an isolated network, or into none.
 * addIsolationFlags binds both flags to an IsolationFlags. wantsIsolation settles them against the
 * configuration's isolate setting. openIsolation, or openShellIsolation for interactive mode, then
 * creates the process::Isolation from that answer or fails with a line for the user.
 */
#include "cli/isolation_flags.h"

namespace tarnwick::cli {

const char* const kIsolationHelp =
    "With --isolate (Linux and macOS; `isolate = true` in config.toml makes it the default, --no-isolate\n"
    "overrides that) the command runs in a network of its own: it can reach the local proxy and its\n"
    "own loopback, nothing else. Direct connections, UDP and system-resolver lookups fail at once,\n"
    "even for programs that ignore the proxy variables. Services on this machine's loopback (a local\n"
    "database) are out of reach; unix sockets in the file system (D-Bus, an SSH or Docker agent) are not.\n"
    "On macOS the command runs under the system's sandbox instead: programs that ignore the proxy\n"
    "variables are refused, not routed, and its own loopback servers are out of reach too.";

void addIsolationFlags(CLI::App& command, IsolationFlags& flags) {
  addBoolFlag(command, "--isolate", flags.isolate,
              "Run in an isolated network that reaches nothing but the proxy (Linux, macOS)");
  addBoolFlag(command, "--no-isolate", flags.noIsolate, "Do not isolate, whatever config.toml says");
}

Result<bool> wantsIsolation(const IsolationFlags& flags, const config::Config& cfg) {
  // Both flags together are refused before either can win. Otherwise an explicit flag outranks
  // config.toml: with isolate = true there and --no-isolate given, the answer is false.
  if (flags.isolate && flags.noIsolate) return fail("--isolate and --no-isolate cannot be used together");
  if (flags.isolate) return true;
  if (flags.noIsolate) return false;
  return cfg.Isolate;
}

Result<std::optional<process::Isolation>> openIsolation(bool wanted) {
  // Not wanting isolation is a success with an empty optional, not an error.
  if (!wanted) return std::optional<process::Isolation>();
  Result<process::Isolation> isolation = process::Isolation::Create();
  // A failed Create becomes an error in isolationRefusedText's words; no unisolated fallback is
  // attempted.
  if (!isolation) return fail(process::isolationRefusedText(isolation.error()));
  return std::optional<process::Isolation>(std::move(*isolation));
}

Result<std::optional<process::Isolation>> openShellIsolation(bool wanted) {
  // The refusal applies only where isolation exists but takes no ports later. Where Available() is
  // false, the request goes on to openIsolation, whose Create reports why.
  if (wanted && process::Isolation::Available() && !process::Isolation::TakesPortsLater()) {
    return fail(
        "--isolate is not available for interactive mode on this system: its sandbox is fixed when the "
        "shell starts, before any session; use `tarnwick run --isolate`, or run without it");
  }
  return openIsolation(wanted);
}

}  // namespace tarnwick::cli
