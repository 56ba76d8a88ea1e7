#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/unique_fd.h"
#include "redirect/namespace_redirect.h"

namespace tarnwick::process {

/// A private network for the commands the program starts: new user, network and mount
/// namespaces in which the only interface is loopback (up) and the sockets of the host's
/// name services are hidden, so that a command reaches nothing outside but the listeners
/// the program opens inside with `listen`. The user's own uid and gid map to themselves.
///
/// macOS has no such namespaces: there the commands start under its sandbox
/// (`sandbox-exec`) with a profile that lets them connect to the ports `listen` was
/// given and to nothing else, nor resolve names (see `seatbeltProfile`). The profile
/// is fixed when a command starts: `listen` takes no new port after that, and `route`
/// always fails, as nothing can redirect connections there without root. Elsewhere
/// `Available` is false and `Create` fails.
///
///     Result<Isolation> isolation = Isolation::Create();
///     Result<UniqueFd> listener = isolation->listen(port);  // serve it from here
///     ChildProcess::Spawn(args, env, foreground, {}, &*isolation);
class Isolation {
 public:
  /// Whether this system can isolate commands at all.
  static bool Available();
  /// Builds the namespaces in a child process, which stays in them as their helper:
  /// it opens what `listen` and `route` ask for inside, one request at a time, and
  /// ends when the Isolation does (or its owner dies). Fails with a one-line reason
  /// when the system refuses (the text names the step that failed and its cause).
  static Result<Isolation> Create();

  Isolation(Isolation&&) noexcept;
  Isolation& operator=(Isolation&&) noexcept;
  ~Isolation();

  /// What the child of `ChildProcess::Spawn` execs: `path` with `args` (args[0] first).
  struct Launch {
    std::string path;
    std::vector<std::string> args;
  };

  /// Whether `listen` still takes new ports once commands run inside (Linux). On macOS
  /// the ports are fixed when a command starts.
  static bool TakesPortsLater();

  /// A TCP listener on 127.0.0.1:`port` inside (blocking, close-on-exec). Connections that
  /// programs inside make to that address wait in its queue until the owner accepts them.
  /// On macOS an invalid descriptor: the commands share this system's loopback, where the
  /// owner's own listener serves them, and the port joins those the commands started
  /// after may reach (a port new since a command started fails).
  [[nodiscard]] Result<UniqueFd> listen(int port) const;

  /// How the program at `path` starts inside: unchanged on Linux, where the child
  /// enters the namespaces itself (`enterFromChild`); under `sandbox-exec` with the
  /// profile of the ports given so far on macOS.
  [[nodiscard]] Launch launch(std::string path, std::vector<std::string> args) const;

  /// Routes every TCP connection and DNS query that programs inside make to
  /// listeners it gives back, for the proxy to serve (see
  /// `redirect::SetUpNamespaceRedirect`); other UDP is refused there. Called
  /// again (a new session), the new listeners take over. Fails with the
  /// kernel's reason where it does not allow this (no nftables nat in a user
  /// namespace).
  [[nodiscard]] Result<redirect::NamespaceListeners> route() const;

  /// Starts the next `route` now, for an owner that will surely ask for it, so
  /// that the helper works while the owner does. Not for an owner whose commands
  /// already run inside without a session: the rules would send their
  /// connections to listeners nobody serves yet.
  void routeAhead() const;

  /// Ends the helper now, for an owner that will ask nothing more of `listen` and
  /// `route` (they fail after it), so that it is gone by the time the Isolation
  /// ends. The namespaces stay as they are.
  void endHelper() const;

  /// Moves the calling process into the namespaces and then into `workingDirectory`
  /// (as seen inside). Only for a child between fork and exec: it makes async-signal-safe
  /// calls only. Gives 0, or the errno of the call that failed.
  [[nodiscard]] int enterFromChild(const char* workingDirectory) const noexcept;

 private:
  struct Helper;
  Isolation();

  UniqueFd user_;
  UniqueFd network_;
  UniqueFd mounts_;
  std::unique_ptr<Helper> helper_;
};

/// The reason shown when `--isolate` cannot be had here: `cause` with advice.
std::string isolationRefusedText(const Error& cause);

}  // namespace tarnwick::process
