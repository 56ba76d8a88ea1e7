/*
 * Turns a failure to start a session into one line the user can act on. An error with no
 * service-refusal detail gets a generic connection line and is returned unmarked, so its cause is
 * still printed later. A refusal gets a line chosen by its kind and is returned marked shown.
 */
#include "cli/session_error.h"

#include <algorithm>
#include <vector>

#include "api/api_error.h"
#include "common/settings.h"
#include "display/display.h"

namespace tarnwick::cli {
namespace {

// Only a catalogue that was read and lists some country can say that one is unknown.
bool notInCatalogue(const api::Client& client, std::string_view country) {
  Result<api::LocationsResponse> catalogue = client.GetLocations();
  // A failed read, a missing list or an empty list all give false, so the plain no-nodes hint is
  // used rather than claiming the country is unknown.
  if (!catalogue || !catalogue->Locations || catalogue->Locations->empty()) return false;
  const std::vector<api::Location>& locations = *catalogue->Locations;
  // The comparison is exact, so "us" against a catalogue listing "US" counts as not in it.
  return std::none_of(locations.begin(), locations.end(),
                      [country](const api::Location& location) { return location.Country == country; });
}

}  // namespace

Error handleSessionError(const Error& error, std::string_view ipType, std::string_view country,
                         const api::Client* client) {
  const api::APIError* refusal = error.as<api::APIError>();
  if (refusal == nullptr) {
    display::Error("Connection failed. Check your connection and try again.");
    return error;
  }
  if (refusal->IsAuthError()) {
    display::Error("Authentication failed. Run `tarnwick login` to re-authenticate.");
  } else if (refusal->IsInsufficientBalance()) {
    display::Error("Insufficient balance. Add credits at {}", settings::ConsoleURL());
  } else if (refusal->IsNoNodes() && client != nullptr && notInCatalogue(*client, country)) {
    display::Error("Unknown country code: {}. Run `tarnwick countries` to see available.", country);
  } else if (refusal->IsNoNodes()) {
    display::Error("No {} nodes available in {}. Try --iptype datacenter or a different country.", ipType, country);
  } else {
    display::Error("{}", refusal->UserMessage());
  }
  // Only refusals reach this point; marking them shown stops the top level from printing the error
  // text again below the line.
  return error.shown();
}

}  // namespace tarnwick::cli
