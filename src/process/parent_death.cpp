#include "process/parent_death.h"

#include <unistd.h>

#if defined(__linux__)
#include <signal.h>
#include <sys/prctl.h>
#endif

namespace tarnwick::process {

#if defined(__linux__)

bool parentDeathSignalAvailable() {
  return true;
}

void killWhenParentDies(pid_t parentBeforeFork) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return;
  // The parent may have died between the fork and the prctl: then nobody sends it.
  if (::getppid() != parentBeforeFork) ::_exit(127);
}

#else

bool parentDeathSignalAvailable() {
  return false;
}

void killWhenParentDies(pid_t /*parentBeforeFork*/) {}

#endif

}  // namespace tarnwick::process
