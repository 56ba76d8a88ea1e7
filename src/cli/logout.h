#pragma once

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Removes the stored API key.
Status runLogout();

/// Registers `logout` on the root command.
void addLogoutCommand(CommandTree& tree);

}  // namespace tarnwick::cli
