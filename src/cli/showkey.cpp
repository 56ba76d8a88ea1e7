/*
 * Handles the command that prints the stored API key on standard output.
 */
#include "cli/showkey.h"

#include "cli/load_config.h"
#include "cli/not_authenticated.h"
#include "cli/print.h"

namespace tarnwick::cli {

Status runRevealKey() {
  Result<config::Config> config = loadConfig();
  if (!config) return fail(config.error());
  // A readable config with no credentials fails with the not-authenticated error, so an empty key
  // is never printed.
  if (!config->HasAuth()) return fail(notAuthenticated());
  printStdout(config->APIKey + "\n");
  return {};
}

// ---- command registration ----

void addRevealKeyCommand(CommandTree& tree) {
  tree.add(tree.root(),
           {.use = "reveal-key", .shortHelp = "Print your API key (stored in ~/.tarnwick/config.toml)"},
           [](const std::vector<std::string>&) { return runRevealKey(); });
}

}  // namespace tarnwick::cli
