#include "cli/logout.h"

namespace tarnwick::cli {

Status runLogout() {
  return fail("not implemented yet");
}

// ---- command registration ----

void addLogoutCommand(CommandTree& tree) {
  tree.add(tree.root(), {.use = "logout", .shortHelp = "Remove stored credentials"},
           [](const std::vector<std::string>&) { return runLogout(); });
}

}  // namespace tarnwick::cli
