#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace tarnwick::cli {

/// Runs the command line args (without the program's name). An error that the command
/// has not already shown in its own words is printed as one "✗ " line on standard error.
/// Returns the error unchanged; any error means exit status 1.
Status Execute(const std::vector<std::string>& args);

/// True when the command has already reported the error itself: it is marked shown, or
/// its text is one of the handled ones.
bool isHandledError(const Error& error);

/// Prints result's error unless it is handled; returns result unchanged.
Status reportUnhandled(Status result);

}  // namespace tarnwick::cli
