#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tarnwick::session {

/// A text that tells this incarnation of process `pid` apart from any later
/// process that reuses the id: its start time (and, on Linux, the boot it
/// belongs to). Compared for equality only; nullopt when it cannot be read.
std::optional<std::string> processStartIdentity(pid_t pid);

}  // namespace tarnwick::session
