#pragma once

#include <httplib.h>

#include "sim/service.h"

namespace tarnwick::sim {

/// Routes every endpoint of the service's API to `service`.
void installServiceRoutes(httplib::Server& server, SimService& service);

}  // namespace tarnwick::sim
