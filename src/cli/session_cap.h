#pragma once

#include <optional>
#include <string>

#include "cli/cap_values.h"
#include "cli/command_tree.h"
#include "common/error.h"
#include "session/caps.h"

namespace tarnwick::cli {

/// Exit status of `run` and `proxy` when --max-bytes or --max-spend ended the session,
/// apart from 1 (the program's own failures), 126 and 127 (a command that cannot run),
/// 128 and above (signals) and 255 (run's command ended by a signal).
inline constexpr int kCapReachedStatus = 122;

/// The texts of --max-bytes and --max-spend as given; unset when not given.
struct CapFlags {
  std::optional<std::string> maxBytes;
  std::optional<std::string> maxSpend;
};

// The caps themselves belong to the sessions, which every front end (MCP too) caps alike.
using session::capReachedMessage;
using session::Caps;
using session::resolveCap;
using session::SessionCap;

/// Checks both flags; a bad value gives a one-line error naming the flag.
Result<Caps> parseCaps(const CapFlags& flags);

/// Adds --max-bytes and --max-spend to a command.
void addCapFlags(CLI::App& command, CapFlags& flags);

}  // namespace tarnwick::cli
