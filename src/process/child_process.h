#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "process/isolation.h"

namespace tarnwick::process {

/// How a child process ended.
struct ChildExit {
  int code = 0;    ///< its exit status; -1 when a signal ended it
  int signal = 0;  ///< the signal that ended it, or 0
  [[nodiscard]] bool failed() const { return code != 0; }
};

/// The program a command names: a name with a slash as it is, any other name looked up in
/// `searchPath` (colon-separated; an empty entry means the current directory).
Result<std::string> lookPath(const std::string& name, const std::string& searchPath);

/// The environment `inherited` (NAME=value entries) with every entry named in `names`
/// replaced by one set to `value`, appended in the order of `names`.
std::vector<std::string> overrideEnvironment(const std::vector<std::string>& inherited,
                                             const std::vector<std::string>& names, const std::string& value);

/// The process's own environment as NAME=value entries.
std::vector<std::string> currentEnvironment();

/// A child process in a process group of its own, with the caller's standard streams.
/// Signals the caller blocks or ignores for itself (SIGPIPE, SIGTTOU) are reset to their
/// defaults in the child. Where the platform allows it (killWhenParentDies), the child is
/// killed when this process dies without ending it: spawn it from a thread that lives as
/// long as the child (the main thread).
class ChildProcess {
 public:
  /// Starts args[0] (see lookPath, with the caller's PATH) with args and env. With
  /// `takeTerminal`, the child's group becomes the foreground group of the terminal on
  /// standard input before the program starts; the caller takes it back (TerminalHandover).
  /// The signals in `defaultSignals` get their default action in the child, for a caller
  /// that ignores them itself (an exec keeps an ignored signal ignored). With `isolation`
  /// the program starts inside it, in the caller's working directory.
  static Result<ChildProcess> Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    bool takeTerminal, const std::vector<int>& defaultSignals = {},
                                    const Isolation* isolation = nullptr);

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&&) = delete;
  /// A child that was never waited for is killed and reaped.
  ~ChildProcess();

  /// The child's process id, which is also its process group id.
  [[nodiscard]] pid_t pid() const { return pid_; }
  /// Sends sig to the child's whole process group; false when that fails.
  bool signalGroup(int sig) const;
  /// Waits for the child to end. onStop runs when the child was stopped (job control)
  /// and returns after the caller has resumed it; without it stops are not reported.
  Result<ChildExit> wait(const std::function<void()>& onStop = {});

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace tarnwick::process
