#pragma once

#include <string>

#include "session/session.h"

namespace tarnwick::cli {

/// The start options of the `proxy` and `run` sessions: mode, relay tracking, and the
/// exit-IP wait, which TARNWICK_EXIT_IP_TIMEOUT_MS shortens for tests (default: the
/// session's own 45 s).
session::StartOptions startOptions(const std::string& mode, bool trackRelays);

/// What the spinner says while a session starts: "Connecting to US" (", City" when one is asked for).
std::string connectingLabel(const std::string& country, const std::string& city);

/// Ends the session (Session::Stop) with a spinner while the service answers.
Result<api::SessionEndResponse> stopWhileWaiting(session::Session& session);

}  // namespace tarnwick::cli
