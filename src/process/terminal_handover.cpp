#include "process/terminal_handover.h"

#include <signal.h>
#include <unistd.h>

namespace tarnwick::process {
namespace {

// A background group that changes the terminal's foreground group gets SIGTTOU, which
// would stop it; ignored for the call, as a shell does.
void setForegroundGroup(pid_t group) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &previous);
  ::tcsetpgrp(STDIN_FILENO, group);
  sigaction(SIGTTOU, &previous, nullptr);
}

}  // namespace

bool ownsForegroundTerminal() {
  return ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

TerminalHandover::TerminalHandover(pid_t group, bool active) : group_(group), active_(active) {
  handBack();
}

void TerminalHandover::takeBack() {
  if (!handed_) return;
  setForegroundGroup(::getpgrp());
  handed_ = false;
}

void TerminalHandover::handBack() {
  if (!active_ || handed_) return;
  setForegroundGroup(group_);
  handed_ = true;
}

}  // namespace tarnwick::process
