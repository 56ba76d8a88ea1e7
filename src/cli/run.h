#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `run` (not shared with `proxy`).
struct RunOptions {
  std::string country;  ///< --country
  std::string city;     ///< --city
  std::string iptype;   ///< --iptype
  bool sticky = false;  ///< --sticky
  bool noStat = false;  ///< --no-stat
};

/// Runs the command in args (an optional two-letter country first) through a one-shot
/// session. May end the process itself with the command's exit status.
Status runRun(const RunOptions& options, const std::vector<std::string>& args);

/// Registers `run` on the root command.
void addRunCommand(CommandTree& tree);

}  // namespace tarnwick::cli
