#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `cities`.
struct CitiesOptions {
  std::string format = "human";  ///< --format: human or json
};

/// Lists the cities of the country in args (exactly one argument).
Status runCities(const CitiesOptions& options, const std::vector<std::string>& args);

/// Registers `cities` on the root command.
void addCitiesCommand(CommandTree& tree);

}  // namespace tarnwick::cli
