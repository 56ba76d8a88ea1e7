#pragma once

#include "process/child_process.h"
#include "process/terminal_handover.h"

namespace tarnwick::process {

/// A stopped child (Ctrl+Z at its terminal) stops this process too, as a job of the
/// user's shell; when the shell resumes it, the child gets the terminal back and goes on.
void suspendWithChild(TerminalHandover& terminal, const ChildProcess& child);

}  // namespace tarnwick::process
