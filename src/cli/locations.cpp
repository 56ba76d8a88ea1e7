/*
 * Holds the shared start and the table cells of the location listings. fetchLocations checks the
 * format, loads the configuration and requires an API key, then fetches the catalogue behind a
 * spinner. It prints the user's line for each failure itself. ipCountCell and cityListCell format
 * single cells of the resulting tables.
 */
#include "cli/locations.h"

#include <fmt/format.h>

#include "api/client.h"
#include "cli/load_config.h"
#include "cli/not_authenticated.h"
#include "cli/printed_failure.h"
#include "config/validate.h"
#include "display/display.h"
#include "display/spinner.h"

namespace tarnwick::cli {

Result<api::LocationsResponse> fetchLocations(std::string_view format) {
  // printedFailure has already printed the format error and marked it shown, so passing it on does
  // not print it twice.
  if (Status valid = printedFailure(config::ValidateFormat(format, {"human", "json"})); !valid) {
    return fail(valid.error());
  }
  Result<config::Config> config = loadConfig();
  if (!config) return fail(config.error());
  if (!config->HasAuth()) return fail(notAuthenticated());

  const api::Client client = api::New(config->APIURL, config->APIKey);
  Result<api::LocationsResponse> catalogue =
      display::whileWaiting("Loading locations", [&] { return client.GetLocations(); });
  if (!catalogue) {
    display::Error("Cannot fetch locations. Check your connection.");
    return fail(catalogue.error());
  }
  return catalogue;
}

std::string ipCountCell(std::int64_t count) {
  // Zero and negative counts both give the dash.
  return count > 0 ? fmt::format("✓ ({})", count) : "—";
}

std::string cityListCell(const std::optional<std::vector<api::City>>& cities) {
  constexpr std::size_t kMaxBytes = 40;
  std::string joined;
  if (cities) {
    for (const api::City& city : *cities) {
      if (!joined.empty()) joined += ", ";
      joined += city.Name;
    }
  }
  // The cut counts bytes. A 45-byte list keeps its first 37 bytes plus "...", 40 in all; an absent
  // or empty list gives "".
  if (joined.size() > kMaxBytes) joined = joined.substr(0, kMaxBytes - 3) + "...";
  return joined;
}

}  // namespace tarnwick::cli
