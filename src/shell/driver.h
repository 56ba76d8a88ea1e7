#pragma once

#include <string>

#include "common/error.h"
#include "config/config.h"

namespace tarnwick::shell {

/// Interactive mode's version string, shown in the banner; set before Run.
void SetVersion(std::string version);

/// Interactive mode: the banner and balance warning, the control server, the sub-shell
/// until it exits (or the terminal hangs up), then the session ended with its summary.
/// Fails only when the control server does not start ("control server: ...").
Status Run(const config::Config& cfg);

}  // namespace tarnwick::shell
