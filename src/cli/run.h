#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/proxy_routes.h"
#include "cli/isolation_flags.h"
#include "cli/session_cap.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `run` (not shared with `proxy`).
struct RunOptions {
  std::string country;       ///< --country
  std::string city;          ///< --city
  std::string iptype;        ///< --iptype
  bool sticky = false;       ///< --sticky
  bool noStat = false;       ///< --no-stat
  CapFlags caps;             ///< --max-bytes, --max-spend
  IsolationFlags isolation;  ///< --isolate, --no-isolate
  RouteFlags routes;         ///< --route-idle, --max-routes
};

/// Runs the command in args through a one-shot session. A two-letter first argument that
/// stood before "--" (argsBeforeDashes of them did) is the country when --country is not
/// given. Ends the process itself with the command's exit status when that is not 0
/// (255 when a signal ended the command), or with kCapReachedStatus when a cap stopped it.
Status runRun(const RunOptions& options, const std::vector<std::string>& args, std::size_t argsBeforeDashes);

/// Registers `run` on the root command.
void addRunCommand(CommandTree& tree);

}  // namespace tarnwick::cli
