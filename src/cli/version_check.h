#pragma once

#include <CLI/CLI.hpp>

#include "common/error.h"

namespace tarnwick::cli {

/// The version gate: runs before every command (the root command and `proxy stop`
/// included), given the command about to run, and fails with "version too old" when
/// the service no longer accepts this version. Commands named "help", "completion" or
/// "version" pass at once.
Status rootPreRun(const CLI::App& command);

}  // namespace tarnwick::cli
