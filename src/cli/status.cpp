#include "cli/status.h"

namespace tarnwick::cli {

Status runStatus(const StatusOptions& /*options*/) {
  return fail("not implemented yet");
}

// ---- command registration ----

void addStatusCommand(CommandTree& tree) {
  StatusOptions& options = tree.hold<StatusOptions>();
  CLI::App& command =
      tree.add(tree.root(), {.use = "status", .shortHelp = "Show active connections and current IP"},
               [&options](const std::vector<std::string>&) { return runStatus(options); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
