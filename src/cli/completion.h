#pragma once

#include "cli/command_tree.h"

namespace tarnwick::cli {

/// Registers the hidden `completion` command with one subcommand per shell (bash, zsh,
/// fish), each printing that shell's completion script for tree on standard output.
void addCompletionCommand(CommandTree& tree);

}  // namespace tarnwick::cli
