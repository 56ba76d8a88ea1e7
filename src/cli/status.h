#pragma once

#include <string>
#include <string_view>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `status`.
struct StatusOptions {
  std::string format = "human";  ///< --format: human or json
};

/// Shows the account's active sessions and balance, or inside an interactive session what it reports.
Status runStatus(const StatusOptions& options);

/// Prints the status reply of the interactive session's control server on this port.
Status runStatusInSession(std::string_view port);

/// Registers `status` on the root command.
void addStatusCommand(CommandTree& tree);

}  // namespace tarnwick::cli
