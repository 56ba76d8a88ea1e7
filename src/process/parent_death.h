#pragma once

#include <sys/types.h>

namespace tarnwick::process {

/// Whether a child is ended when its parent dies without a chance to clean up
/// (SIGKILL, the OOM killer): Linux's parent-death signal, macOS's watcher (see
/// `killWhenParentDies`). Elsewhere such a child lives on until it exits by itself,
/// or until the route it used refuses it.
bool parentDeathSignalAvailable();

/// In a forked child before exec (async-signal-safe), after it has made its own
/// process group: arranges that the group is killed (SIGKILL) when the parent dies.
/// `parentBeforeFork` is the parent's pid taken before the fork: when the parent has
/// already gone, the child ends here.
///
/// Linux: the kernel's parent-death signal, sent when the parent's *thread* that
/// forked ends, so fork from a thread that lives as long as the child. macOS: a
/// watcher process, detached from the child (its parent is launchd, so the command
/// never sees it among its children) and in the child's group with no descriptor
/// of it, that waits with kqueue for either to exit; when the parent goes first it
/// kills the group. Does nothing where parentDeathSignalAvailable() is false.
void killWhenParentDies(pid_t parentBeforeFork);

}  // namespace tarnwick::process
