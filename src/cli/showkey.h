#pragma once

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Prints the API key on standard output.
Status runRevealKey();

/// Registers `reveal-key` on the root command.
void addRevealKeyCommand(CommandTree& tree);

}  // namespace tarnwick::cli
