#include "cli/balance.h"

namespace tarnwick::cli {

Status runBalance(const BalanceOptions& /*options*/) {
  return fail("not implemented yet");
}

// ---- command registration ----

void addBalanceCommand(CommandTree& tree) {
  BalanceOptions& options = tree.hold<BalanceOptions>();
  CLI::App& command = tree.add(tree.root(), {.use = "balance", .shortHelp = "Show remaining credit balance"},
                               [&options](const std::vector<std::string>&) { return runBalance(options); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
