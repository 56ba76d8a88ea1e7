/*
 * Fills start options from a mode and relay flag, taking the exit-IP wait from settings.
 */
#include "session/start_options.h"

#include "common/settings.h"

namespace tarnwick::session {

StartOptions startOptions(const std::string& mode, bool trackRelays) {
  return {.TrackRelays = trackRelays, .ExitIPTimeout = settings::ExitIPTimeout(), .Mode = mode};
}

}  // namespace tarnwick::session
