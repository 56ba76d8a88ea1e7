#pragma once

#include <string>

namespace tarnwick::process {

/// The usual name of a signal ("SIGSEGV"), or "signal N" for one without a common name.
std::string signalName(int signal);

}  // namespace tarnwick::process
