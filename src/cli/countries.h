#pragma once

#include <string>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `countries`.
struct CountriesOptions {
  std::string format = "human";  ///< --format: human or json
};

/// Lists the countries (and their cities) the service offers.
Status runCountries(const CountriesOptions& options);

/// Registers `countries` on the root command.
void addCountriesCommand(CommandTree& tree);

}  // namespace tarnwick::cli
