/*
 * Takes the terminal back and stops this process until it is resumed. It then returns the terminal
 * and continues the child's whole group.
 */
#include "process/suspend_with_child.h"

#include <signal.h>
#include <unistd.h>

namespace tarnwick::process {

void suspendWithChild(TerminalHandover& terminal, const ChildProcess& child) {
  terminal.takeBack();
  ::kill(::getpid(), SIGSTOP);
  terminal.handBack();
  child.signalGroup(SIGCONT);
}

}  // namespace tarnwick::process
