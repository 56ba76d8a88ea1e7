#include "process/parent_death.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__APPLE__) || (defined(__linux__) && defined(TARNWICK_PORTABLE))
#define TARNWICK_PARENT_DEATH_WATCHER 1
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#if defined(__APPLE__)
#include <sys/event.h>
#elif defined(TARNWICK_PARENT_DEATH_WATCHER)
#include <poll.h>
#include <sys/syscall.h>
#endif

namespace tarnwick::process {

#if defined(__linux__) && !defined(TARNWICK_PORTABLE)

bool parentDeathSignalAvailable() {
  return true;
}

void killWhenParentDies(pid_t parentBeforeFork) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return;
  // The parent may have died between the fork and the prctl: then nobody sends it.
  if (::getppid() != parentBeforeFork) ::_exit(127);
}

#elif defined(TARNWICK_PARENT_DEATH_WATCHER)

// macOS has no parent-death signal: a watcher process does its work. Linux runs the
// same watcher in the portable build (waiting through pidfds), so that it is tested.
// Everything here runs between fork and exec: system calls only.
namespace {

#if defined(__APPLE__)

// Whether `parent` exits before `command`; a pid already gone counts as exited.
bool parentExitsFirst(pid_t parent, pid_t command) {
  const int queue = ::kqueue();
  if (queue < 0) return false;
  struct kevent changes[2];
  EV_SET(&changes[0], parent, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  EV_SET(&changes[1], command, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  int pending = 2;
  for (;;) {
    // A pid that is already gone comes back as an EV_ERROR event (ESRCH).
    struct kevent happened[2] = {};
    const int n = ::kevent(queue, changes, pending, happened, 2, nullptr);
    if (n < 0 && errno != EINTR) return false;
    pending = 0;  // registered, or reported as gone
    for (int i = 0; i < n; ++i) {
      if (static_cast<pid_t>(happened[i].ident) == parent) return true;
    }
    if (n > 0) return false;
  }
}

#else

int openPid(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool parentExitsFirst(pid_t parent, pid_t command) {
  struct pollfd watched[2] = {{openPid(parent), POLLIN, 0}, {openPid(command), POLLIN, 0}};
  if (watched[0].fd < 0) return true;
  if (watched[1].fd < 0) return false;
  for (;;) {
    const int n = ::poll(watched, 2, -1);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) return (watched[0].revents & POLLIN) != 0;
  }
}

#endif

void ignoreJobSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The watcher shares the command's group, and so the terminal's and tarnwick's
  // signals to it: only the SIGKILL of the group's end may end it.
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2}) {
    ::sigaction(sig, &ignore, nullptr);
  }
}

// Holds nothing of the command's: its terminal, its pipes, the spawner's error pipe
// (whose end tells the spawner that the exec happened).
void closeAllDescriptors() {
  constexpr rlim_t kMostToClose = 65536;
  struct rlimit limit {};
  rlim_t highest = kMostToClose;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < highest) highest = limit.rlim_cur;
  for (rlim_t fd = 0; fd < highest; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void watch(pid_t parent, pid_t command) {
  ignoreJobSignals();
  closeAllDescriptors();
  if (parentExitsFirst(parent, command)) ::kill(-command, SIGKILL);
  ::_exit(0);
}

}  // namespace

bool parentDeathSignalAvailable() {
  return true;
}

void killWhenParentDies(pid_t parentBeforeFork) {
  const pid_t command = ::getpid();
  const pid_t middle = ::fork();
  if (middle < 0) return;
  if (middle == 0) {
    // The watcher's own parent ends at once, so that init (launchd) adopts it and
    // the command never finds it among its children.
    if (::fork() == 0) watch(parentBeforeFork, command);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The parent may have died before the watcher looked: then it kills the group
  // anyway, but the command need not start.
  if (::getppid() != parentBeforeFork) ::_exit(127);
}

#else

bool parentDeathSignalAvailable() {
  return false;
}

void killWhenParentDies(pid_t /*parentBeforeFork*/) {}

#endif

}  // namespace tarnwick::process
