#pragma once

#include "common/error.h"
#include "config/config.h"

namespace tarnwick::cli {

/// The configuration every command works with: the configuration file and the
/// environment (config::Load), then a non-empty --api-key flag in place of the API key.
Result<config::Config> loadConfig();

}  // namespace tarnwick::cli
