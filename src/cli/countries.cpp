/*
 * Fetches the service's location catalogue and prints it either as the raw JSON response or as a
 * table with one row per country, followed by a count line. addCountriesCommand keeps the options
 * in the command tree, so the callback it registers reads the --format value parsed into them.
 */
#include "cli/countries.h"

#include <fmt/format.h>

#include "api/client.h"
#include "cli/load_config.h"
#include "cli/locations.h"
#include "cli/print.h"
#include "display/display.h"

namespace tarnwick::cli {
namespace {

// Cells follow the table's column order: country name, code, residential and datacenter IP counts,
// then the cities.
std::vector<std::string> countryRow(const api::Location& location) {
  return {location.CountryName, location.Country, ipCountCell(location.ResidentialCount),
          ipCountCell(location.DatacenterCount), cityListCell(location.Cities)};
}

}  // namespace

Status runCountries(const CountriesOptions& options) {
  Result<api::LocationsResponse> catalogue = fetchLocations(options.format);
  if (!catalogue) return fail(catalogue.error());

  if (options.format == "json") {
    printJson(api::toJson(*catalogue));
    return {};
  }
  std::vector<std::vector<std::string>> rows;
  const std::vector<api::Location> none;
  // A response with no Locations list prints an empty table and "0 countries available." rather
  // than dereferencing it.
  const std::vector<api::Location>& locations = catalogue->Locations ? *catalogue->Locations : none;
  for (const api::Location& location : locations) rows.push_back(countryRow(location));
  display::Table({"Country", "Code", "Residential", "Datacenter", "Cities"}, rows);
  display::Blank();
  display::Dim("{} countries available.", locations.size());
  return {};
}

// ---- command registration ----

void addCountriesCommand(CommandTree& tree) {
  // The options are held by the tree, so the reference captured below stays valid when the command
  // runs later.
  CountriesOptions& options = tree.hold<CountriesOptions>();
  CLI::App& command =
      tree.add(tree.root(), {.use = "countries", .shortHelp = "List available countries and cities"},
               [&options](const std::vector<std::string>&) { return runCountries(options); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
