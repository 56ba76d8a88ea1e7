/*
 * Implements the cities command. It normalises the country argument, fetches the location
 * catalogue through fetchLocations, and finds the country by its code. It then prints that
 * country's cities as JSON, or as a table followed by a summary line.
 */
#include "cli/cities.h"

#include <algorithm>

#include "api/records.h"
#include "cli/locations.h"
#include "cli/print.h"
#include "config/validate.h"
#include "display/display.h"

namespace tarnwick::cli {
namespace {

const api::Location* findLocation(const api::LocationsResponse& catalogue, const std::string& country) {
  // A catalogue without locations is treated like one without the country, so the caller reports
  // the country as unknown.
  if (!catalogue.Locations) return nullptr;
  auto it = std::find_if(catalogue.Locations->begin(), catalogue.Locations->end(),
                         [&](const api::Location& location) { return location.Country == country; });
  return it == catalogue.Locations->end() ? nullptr : &*it;
}

void printCityTable(const api::Location& location, const std::string& country) {
  std::vector<std::vector<std::string>> rows;
  // Requires Cities to be present; runCities calls this only after checking that the list is
  // present and not empty.
  for (const api::City& city : *location.Cities) {
    rows.push_back({city.Name, std::to_string(city.ResidentialCount), std::to_string(city.DatacenterCount)});
  }
  display::Table({"City", "Residential", "Datacenter"}, rows);
  display::Blank();
  // The city count comes from the rows printed, while the IP totals come from the country record
  // rather than being summed from the cities.
  display::Dim("{} ({}) — {} cities, {} res / {} dc total.", location.CountryName, country, rows.size(),
               location.ResidentialCount, location.DatacenterCount);
}

}  // namespace

Status runCities(const CitiesOptions& options, const std::vector<std::string>& args) {
  // The empty fallback is never used in practice, because ArgRule::exactly(1) is checked by
  // CommandTree::run before the handler is called.
  const std::string country = config::NormalizeCountry(args.empty() ? "" : args.front());
  Result<api::LocationsResponse> catalogue = fetchLocations(options.format);
  if (!catalogue) return fail(catalogue.error());

  const api::Location* location = findLocation(*catalogue, country);
  if (location == nullptr) {
    display::Error("Unknown country code: {}. Run `tarnwick countries` to see available.", country);
    return fail("unknown country: " + country);
  }
  if (options.format == "json") {
    // The optional list is passed as it stands, so in JSON mode an absent or empty list does not
    // fall back to the text message below.
    printJson(api::toJson(location->Cities));
    return {};
  }
  if (location->Cities && !location->Cities->empty()) {
    printCityTable(*location, country);
  } else {
    display::Dim("No cities listed for {} ({}).", location->CountryName, country);
  }
  return {};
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
