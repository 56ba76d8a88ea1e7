/*
 * Removes the stored API key. runLogout loads the configuration, reports when there is no key, and
 * otherwise clears the key and saves the configuration. addLogoutCommand registers it as logout.
 */
#include "cli/logout.h"

#include "config/config.h"
#include "display/display.h"

namespace tarnwick::cli {

// Loads the file and environment only: --api-key names no stored credential.
Status runLogout() {
  Result<config::Config> config = config::Load();
  if (!config) {
    display::Error("Failed to load config.");
    return fail(config.error());
  }
  // An empty key leaves nothing to remove and counts as success.
  if (config->APIKey.empty()) {
    display::Info("Not logged in.");
    return {};
  }
  // Only the key changes; every other setting is saved back as it was loaded.
  config->APIKey.clear();
  if (Status saved = config::Save(*config); !saved) {
    display::Error("Failed to save config.");
    return saved;
  }
  display::Success("Logged out. Credentials removed.");
  return {};
}

// ---- command registration ----

void addLogoutCommand(CommandTree& tree) {
  tree.add(tree.root(), {.use = "logout", .shortHelp = "Remove stored credentials"},
           [](const std::vector<std::string>&) { return runLogout(); });
}

}  // namespace tarnwick::cli
