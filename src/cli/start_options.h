#pragma once

#include <string>

#include "session/session.h"

namespace tarnwick::cli {

/// The start options of the `proxy` and `run` sessions: mode, relay tracking, and the
/// exit-IP wait, which TARNWICK_EXIT_IP_TIMEOUT_MS shortens for tests (default: the
/// session's own 45 s).
session::StartOptions startOptions(const std::string& mode, bool trackRelays);

}  // namespace tarnwick::cli
