#pragma once

#include <string>

#include "common/error.h"
#include "config/config.h"
#include "process/isolation.h"

namespace tarnwick::shell {

/// Interactive mode's version string, shown in the banner; set before Run.
void SetVersion(std::string version);

/// Interactive mode: the banner and balance warning, the control server, the sub-shell
/// until it exits (or the terminal hangs up), then the session ended with its summary.
/// With `isolation` the shell and all it starts live in that isolated network, where the
/// control server and each session's proxy listen too.
/// Fails only when the control server does not start ("control server: ...").
Status Run(const config::Config& cfg, const process::Isolation* isolation = nullptr);

}  // namespace tarnwick::shell
