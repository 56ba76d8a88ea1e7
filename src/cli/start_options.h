#pragma once

#include <string>

#include "session/session.h"
#include "session/start_options.h"

namespace tarnwick::cli {

using session::startOptions;

/// What the spinner says while a session starts: "Connecting to US" (", City" when one is asked for).
std::string connectingLabel(const std::string& country, const std::string& city);

/// Ends the session (Session::Stop) with a spinner while the service answers.
Result<api::SessionEndResponse> stopWhileWaiting(session::Session& session);

}  // namespace tarnwick::cli
