#include "cli/showkey.h"

namespace tarnwick::cli {

Status runRevealKey() {
  return fail("not implemented yet");
}

// ---- command registration ----

void addRevealKeyCommand(CommandTree& tree) {
  tree.add(tree.root(),
           {.use = "reveal-key", .shortHelp = "Print your API key (stored in ~/.tarnwick/config.toml)"},
           [](const std::vector<std::string>&) { return runRevealKey(); });
}

}  // namespace tarnwick::cli
