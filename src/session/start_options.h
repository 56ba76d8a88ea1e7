#pragma once

#include <string>

#include "session/session.h"

namespace tarnwick::session {

/// The start options of the sessions that `proxy`, `run` and `mcp` open: mode, relay
/// tracking, and the exit-IP wait, which TARNWICK_EXIT_IP_TIMEOUT_MS shortens for tests
/// (default: the session's own 45 s).
StartOptions startOptions(const std::string& mode, bool trackRelays);

}  // namespace tarnwick::session
