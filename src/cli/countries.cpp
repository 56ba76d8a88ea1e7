#include "cli/countries.h"

namespace tarnwick::cli {

Status runCountries(const CountriesOptions& /*options*/) {
  return fail("not implemented yet");
}

// ---- command registration ----

void addCountriesCommand(CommandTree& tree) {
  CountriesOptions& options = tree.hold<CountriesOptions>();
  CLI::App& command =
      tree.add(tree.root(), {.use = "countries", .shortHelp = "List available countries and cities"},
               [&options](const std::vector<std::string>&) { return runCountries(options); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
