/*
 * Builds the spinner text for a session start and wraps a session stop in a spinner.
 */
#include "cli/start_options.h"

#include "display/spinner.h"

namespace tarnwick::cli {

// For example, "DE" and "Berlin" give "Connecting to DE, Berlin"; an empty city gives "Connecting
// to DE".
std::string connectingLabel(const std::string& country, const std::string& city) {
  std::string label = "Connecting to ";
  label += country;
  if (!city.empty()) {
    label += ", ";
    label += city;
  }
  return label;
}

Result<api::SessionEndResponse> stopWhileWaiting(session::Session& session) {
  return display::whileWaiting("Disconnecting", [&] { return session.Stop(); });
}

}  // namespace tarnwick::cli
