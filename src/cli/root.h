#pragma once

#include <memory>
#include <string>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// The persistent flags, accepted by every command.
struct RootOptions {
  std::string apiKey;             ///< --api-key
  bool skipVersionCheck = false;  ///< --skip-version-check
};

/// The persistent flags of the command line being run (defaults before parsing).
const RootOptions& persistentFlags();

/// The interactive gate: runs when no subcommand is given.
Status rootRun();

/// The whole command tree: the root command with its version and persistent flags, every
/// subcommand with its flags, the help and the hidden completion commands. Resets the
/// persistent flags.
std::unique_ptr<CommandTree> buildCommandTree();

}  // namespace tarnwick::cli
