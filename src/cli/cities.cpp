#include "cli/cities.h"

namespace tarnwick::cli {

Status runCities(const CitiesOptions& /*options*/, const std::vector<std::string>& /*args*/) {
  return fail("not implemented yet");
}

// ---- command registration ----

void addCitiesCommand(CommandTree& tree) {
  CitiesOptions& options = tree.hold<CitiesOptions>();
  CLI::App& command =
      tree.add(tree.root(),
               {
                   .use = "cities <country>",
                   .shortHelp = "List available cities in a country",
                   .longHelp = "Show available cities with residential and datacenter IP counts.",
                   .example = "  tarnwick cities US\n  tarnwick cities DE --format json",
                   .args = ArgRule::exactly(1),
               },
               [&options](const std::vector<std::string>& args) { return runCities(options, args); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
