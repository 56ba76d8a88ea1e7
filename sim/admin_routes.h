#pragma once

#include <httplib.h>

#include "sim/faults.h"
#include "sim/gateway.h"
#include "sim/service.h"

namespace tarnwick::sim {

/// Routes the simulator's own switches under /_sim/ (see sim/README.md);
/// `gateway` (null when none runs) for the gateway faults.
void installAdminRoutes(httplib::Server& server, SimService& service, Faults& faults, Gateway* gateway);

}  // namespace tarnwick::sim
