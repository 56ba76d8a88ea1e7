#pragma once

#include <optional>

#include "cli/command_tree.h"
#include "common/error.h"
#include "config/config.h"
#include "process/isolation.h"

namespace tarnwick::cli {

/// --isolate and --no-isolate of `run` and of interactive mode.
struct IsolationFlags {
  bool isolate = false;    ///< --isolate
  bool noIsolate = false;  ///< --no-isolate
};

/// Adds --isolate and --no-isolate to command.
void addIsolationFlags(CLI::App& command, IsolationFlags& flags);

/// Whether the commands are to be isolated: a flag, else the configuration's `isolate`.
/// Both flags at once are refused.
Result<bool> wantsIsolation(const IsolationFlags& flags, const config::Config& cfg);

/// The isolated network when `wanted`, none otherwise. Where it cannot be had the error
/// is the one line that says why and what the user can do; nothing runs unisolated.
Result<std::optional<process::Isolation>> openIsolation(bool wanted);

/// `openIsolation` for the interactive shell, whose sessions start after it: refused
/// where the isolation takes no port once commands run (macOS).
Result<std::optional<process::Isolation>> openShellIsolation(bool wanted);

/// The help text's paragraph on --isolate.
extern const char* const kIsolationHelp;

}  // namespace tarnwick::cli
