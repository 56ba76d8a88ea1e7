#pragma once

#include <string>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `proxy` (not shared with `run` or `proxy stop`).
struct ProxyOptions {
  std::string country;          ///< --country
  std::string city;             ///< --city
  std::string iptype;           ///< --iptype
  std::string format = "json";  ///< --format: json or env
  bool sticky = false;          ///< --sticky
};

/// Starts a persistent local proxy and prints its address.
Status runConnect(const ProxyOptions& options);

/// Stops every running proxy session.
Status runProxyStop();

/// Registers `proxy` and its subcommand `stop` on the root command.
void addProxyCommand(CommandTree& tree);

}  // namespace tarnwick::cli
