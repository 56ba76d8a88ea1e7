#pragma once

#include "cli/command_tree.h"
#include "cli/session_cap.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `mcp`.
struct McpOptions {
  CapFlags caps;  ///< --max-bytes, --max-spend: over the server's whole life
};

/// Serves the Model Context Protocol on standard input and output until the input ends
/// or SIGINT or SIGTERM arrives, then ends the open route, if any.
Status runMcp(const McpOptions& options);

/// Registers `mcp` on the root command.
void addMcpCommand(CommandTree& tree);

}  // namespace tarnwick::cli
