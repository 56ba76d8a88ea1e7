#include "cli/start_options.h"

#include "common/settings.h"

namespace tarnwick::cli {

session::StartOptions startOptions(const std::string& mode, bool trackRelays) {
  return {.TrackRelays = trackRelays, .ExitIPTimeout = settings::ExitIPTimeout(), .Mode = mode};
}

}  // namespace tarnwick::cli
