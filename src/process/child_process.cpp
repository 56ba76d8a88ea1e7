/*
 * Starts commands as children, each in a process group of its own, and waits for them. Spawn
 * resolves the program on PATH and builds every argv and env buffer before fork. The child then
 * sets its group, may enter an Isolation, may take the terminal, resets signals and execs. A
 * close-on-exec pipe brings back the errno of a failed start, negated when isolation failed, so
 * Spawn knows whether the start worked before it returns. A ChildProcess owns its pid until wait
 * reaps it; otherwise its destructor kills the whole group and reaps the leader.
 */
#include "process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/quote.h"
#include "process/parent_death.h"

extern char** environ;  // NOLINT: POSIX declares it nowhere

namespace tarnwick::process {
namespace {

// A candidate counts only if stat succeeds, it is a regular file (so an executable directory is
// skipped) and access grants execute permission.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

// The pointers point into texts, which must outlive them and not be resized; the trailing null is
// the terminator that execve expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void setDisposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Sends the int's raw bytes and leaves with _exit, so no atexit handlers or copied stdio buffers
// of the parent run in the child.
[[noreturn]] void reportAndExit(int errorPipe, int error) {
  [[maybe_unused]] const ssize_t written = ::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

// What a child that could not enter its isolation reports: the errno, negated.
int isolationFailure(int error) {
  // Exec errors travel as positive errno values and isolation errors as negative ones, so Spawn
  // can tell them apart: errno 13 from isolation arrives as -13.
  return -error;
}

/// Where the child of an isolated spawn starts.
struct IsolatedStart {
  const Isolation* isolation = nullptr;
  std::string workingDirectory;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp, bool takeTerminal,
                            const std::vector<int>& defaultSignals, const IsolatedStart& isolated,
                            int errorPipe, pid_t parent) {
  ::setpgid(0, 0);
  // Isolation comes before the terminal handover and exec, so a refusal ends the child before the
  // program starts.
  if (isolated.isolation != nullptr) {
    if (int error = isolated.isolation->enterFromChild(isolated.workingDirectory.c_str()); error != 0) {
      reportAndExit(errorPipe, isolationFailure(error));
    }
  }
  // tcsetpgrp from a group that is not in the foreground raises SIGTTOU, so the signal is ignored
  // for the call and set back to its default just after.
  if (takeTerminal) {
    setDisposition(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
  }
  setDisposition(SIGTTOU, SIG_DFL);
  setDisposition(SIGPIPE, SIG_DFL);
  for (int sig : defaultSignals) setDisposition(sig, SIG_DFL);
  // The signal mask survives exec, so it is cleared here; otherwise signals the parent blocks
  // would stay blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  killWhenParentDies(parent);
  ::execve(path, argv, envp);
  reportAndExit(errorPipe, errno);
}

// The child's exec error, or 0 once exec has closed the pipe.
int readExecError(int errorPipe) {
  // A short read and end of file both give 0. End of file means exec succeeded and closed the
  // write end. EINTR makes the read retry.
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(errorPipe, &error, sizeof error);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
  }
}

std::string searchPathOfProcess() {
  // With no PATH set, the lookup uses /usr/bin:/bin.
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

}  // namespace

Result<std::string> lookPath(const std::string& name, const std::string& searchPath) {
  // A name with a slash is returned unchecked; execve reports later whether it can run.
  if (name.find('/') != std::string::npos) return name;
  if (!name.empty()) {
    std::size_t start = 0;
    for (;;) {
      // With searchPath "/bin::/usr/bin" and name ls, the candidates are /bin/ls, ./ls and
      // /usr/bin/ls, in that order, and the first executable one wins.
      const std::size_t end = searchPath.find(':', start);
      // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for dir + "/" + name.
      const std::string_view dir =
          std::string_view(searchPath).substr(start, end == std::string::npos ? end : end - start);
      std::string candidate(dir.empty() ? std::string_view(".") : dir);
      candidate.append("/").append(name);
      if (isExecutableFile(candidate)) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // An empty name comes straight here without searching.
  return fail(quoteGo(name) + ": executable file not found in $PATH");
}

std::vector<std::string> overrideEnvironment(const std::vector<std::string>& inherited,
                                             const std::vector<std::string>& names,
                                             const std::string& value) {
  std::vector<std::string> env;
  for (const std::string& entry : inherited) {
    // An entry with no '=' uses its whole text as the name, since find gives npos and substr then
    // takes everything.
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) env.push_back(entry);
  }
  // A name listed twice in names yields two entries.
  for (const std::string& name : names) env.push_back(name + "=" + value);
  return env;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& args,
                                         const std::vector<std::string>& env, bool takeTerminal,
                                         const std::vector<int>& defaultSignals, const Isolation* isolation) {
  if (args.empty()) return fail("no command");
  Result<std::string> path = lookPath(args.front(), searchPathOfProcess());
  if (!path) return fail(path.error());
  IsolatedStart isolated{isolation, {}};
  if (isolation != nullptr) {
    std::error_code cwdError;
    // Only isolated starts need this: joining the mount namespace moves the child to its root, so
    // the directory is entered again by path.
    isolated.workingDirectory = std::filesystem::current_path(cwdError).string();
    if (cwdError) return fail("working directory: " + cwdError.message());
  }

  // Everything the child touches is made before fork: after it only exec may allocate.
  Isolation::Launch launch{*path, args};
  // The child execs launch.path, which isolation may replace, while error texts name the looked-up
  // path.
  if (isolation != nullptr) launch = isolation->launch(*path, args);
  std::vector<std::string>& argvTexts = launch.args;
  // A copy, because pointers needs mutable strings to point into.
  std::vector<std::string> envTexts = env;
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);

  int errorPipe[2];
  if (::pipe(errorPipe) != 0) return fail(*path + ": " + errnoText(errno));
  // Close-on-exec makes a successful exec close the child's write end, which is how the parent's
  // read sees end of file.
  for (int fd : errorPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  // Taken before fork, so the child receives this process's pid as its parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    execChild(launch.path.c_str(), argv.data(), envp.data(), takeTerminal, defaultSignals, isolated,
              errorPipe[1], parent);
  // Saved before close can overwrite errno.
  const int forkError = errno;
  ::close(errorPipe[1]);
  if (pid < 0) {
    ::close(errorPipe[0]);
    return fail(*path + ": " + errnoText(forkError));
  }
  ::setpgid(pid, pid);  // also here, so that the group exists whichever runs first
  // Blocks until the child execs or reports an error; the parent closed its own write end first,
  // otherwise this read would never see end of file.
  const int execError = readExecError(errorPipe[0]);
  ::close(errorPipe[0]);
  // Wrapped before the checks so that the failure paths reap the child through wait.
  ChildProcess child(pid);
  if (execError < 0) {
    (void)child.wait();
    return fail("entering the isolated network: " + errnoText(-execError));
  }
  if (execError != 0) {
    (void)child.wait();
    return fail(*path + ": " + errnoText(execError));
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ChildProcess::signalGroup(int sig) const {
  return pid_ > 0 && ::kill(-pid_, sig) == 0;
}

Result<ChildExit> ChildProcess::wait(const std::function<void()>& onStop) {
  if (pid_ <= 0) return fail("wait: no child");
  for (;;) {
    int status = 0;
    // WUNTRACED is passed only with onStop; without it a stopped child keeps the call blocked.
    const pid_t done = ::waitpid(pid_, &status, onStop ? WUNTRACED : 0);
    if (done < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Cleared on error as well, so the destructor neither kills nor waits for this pid.
      pid_ = -1;
      return fail("wait: " + errnoText(error));
    }
    if (WIFSTOPPED(status)) {
      onStop();
      continue;
    }
    pid_ = -1;
    if (WIFEXITED(status)) return ChildExit{WEXITSTATUS(status), 0};
    // A death by signal gives code -1, so failed() is true: SIGKILL gives {-1, 9}.
    return ChildExit{-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
}

}  // namespace tarnwick::process
