#pragma once

#include "common/error.h"

namespace tarnwick::session {

/// A loopback port that could be listened on just now: `port` when it is
/// free (and not 0), else one the system picks. The listener is closed
/// again, so the port is not held. Fails with "no available port: <cause>".
Result<int> probePort(int port);

}  // namespace tarnwick::session
