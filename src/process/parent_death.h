#pragma once

#include <sys/types.h>

namespace tarnwick::process {

/// Whether a child can be ended by the kernel when its parent dies without a chance to
/// clean up (SIGKILL, the OOM killer). Linux only; elsewhere such a child lives on (on
/// macOS until it exits by itself, or until the route it used refuses it).
bool parentDeathSignalAvailable();

/// In a forked child before exec (async-signal-safe): asks the kernel to SIGKILL this
/// process when its parent dies. The kernel sends it when the parent's *thread* that forked
/// ends, so fork from a thread that lives as long as the child. `parentBeforeFork` is the
/// parent's pid taken before the fork: when the parent has already gone, the child ends
/// here. Does nothing where parentDeathSignalAvailable() is false.
void killWhenParentDies(pid_t parentBeforeFork);

}  // namespace tarnwick::process
