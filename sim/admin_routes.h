#pragma once

#include <httplib.h>

#include "sim/faults.h"
#include "sim/service.h"

namespace tarnwick::sim {

/// Routes the simulator's own switches under /_sim/ (see sim/README.md).
void installAdminRoutes(httplib::Server& server, SimService& service, Faults& faults);

}  // namespace tarnwick::sim
