#include "cli/session_error.h"

#include "api/api_error.h"
#include "common/settings.h"
#include "display/display.h"

namespace tarnwick::cli {

Error handleSessionError(const Error& error, std::string_view ipType, std::string_view country) {
  const api::APIError* refusal = error.as<api::APIError>();
  if (refusal == nullptr) {
    display::Error("Connection failed. Check your connection and try again.");
  } else if (refusal->IsAuthError()) {
    display::Error("Authentication failed. Run `tarnwick login` to re-authenticate.");
  } else if (refusal->IsInsufficientBalance()) {
    display::Error("Insufficient balance. Add credits at {}", settings::ConsoleURL());
  } else if (refusal->IsNoNodes()) {
    display::Error("No {} nodes available in {}. Try --iptype datacenter or a different country.", ipType, country);
  } else {
    display::Error("{}", refusal->UserMessage());
  }
  return error;
}

}  // namespace tarnwick::cli
