#pragma once

#include "cli/stand_ins.h"  // TEMPORARY: becomes "config/config.h"
#include "common/error.h"

namespace tarnwick::cli {

/// The configuration every command works with: the configuration file and the
/// environment (config::Load), then a non-empty --api-key flag in place of the API key.
Result<config::Config> loadConfig();

}  // namespace tarnwick::cli
