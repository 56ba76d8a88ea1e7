#pragma once

#include <memory>

#include "cli/command_tree.h"
#include "cli/persistent_flags.h"
#include "common/error.h"

namespace tarnwick::cli {

/// The interactive gate: runs when no subcommand is given.
Status rootRun();

/// The whole command tree: the root command with its version and persistent flags, every
/// subcommand with its flags, the help and the hidden completion commands. Resets the
/// persistent flags.
std::unique_ptr<CommandTree> buildCommandTree();

}  // namespace tarnwick::cli
