#pragma once

#include <filesystem>

#include "common/error.h"

namespace tarnwick::config {

/// True when TARNWICK_HOME is unset and ~/.tarnwick-mode holds "local"
/// (surrounding white space ignored).
bool IsLocalMode();

/// The configuration directory, created with permission 0700 when missing:
/// $TARNWICK_HOME, else ~/.tarnwick-local in local mode, else ~/.tarnwick.
Result<std::filesystem::path> Dir();

/// Dir() joined with "config.toml".
Result<std::filesystem::path> Path();

}  // namespace tarnwick::config
