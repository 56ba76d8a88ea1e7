#pragma once

#include <string>

#include "common/error.h"
#include "common/unique_fd.h"
#include "redirect/namespace_redirect.h"

namespace tarnwick::process {

/// A private network for the commands the program starts: new user, network and mount
/// namespaces in which the only interface is loopback (up) and the sockets of the host's
/// name services are hidden, so that a command reaches nothing outside but the listeners
/// the program opens inside with `listen`. The user's own uid and gid map to themselves.
///
/// Linux only: elsewhere `Available` is false and `Create` fails.
///
///     Result<Isolation> isolation = Isolation::Create();
///     Result<UniqueFd> listener = isolation->listen(port);  // serve it from here
///     ChildProcess::Spawn(args, env, foreground, {}, &*isolation);
class Isolation {
 public:
  /// Whether this system can isolate commands at all.
  static bool Available();
  /// Builds the namespaces in a short-lived child process. Fails with a one-line reason
  /// when the system refuses (the text names the step that failed and its cause).
  static Result<Isolation> Create();

  Isolation(Isolation&&) noexcept = default;
  Isolation& operator=(Isolation&&) noexcept = default;
  ~Isolation() = default;

  /// A TCP listener on 127.0.0.1:`port` inside (blocking, close-on-exec). Connections that
  /// programs inside make to that address wait in its queue until the owner accepts them.
  [[nodiscard]] Result<UniqueFd> listen(int port) const;

  /// Routes every TCP connection and DNS query that programs inside make to
  /// listeners it gives back, for the proxy to serve (see
  /// `redirect::SetUpRedirectIn`); other UDP is refused there. Called again
  /// (a new session), the new listeners take over. Fails with the kernel's
  /// reason where it does not allow this (no nftables nat in a user namespace).
  [[nodiscard]] Result<redirect::NamespaceListeners> route() const;

  /// Moves the calling process into the namespaces and then into `workingDirectory`
  /// (as seen inside). Only for a child between fork and exec: it makes async-signal-safe
  /// calls only. Gives 0, or the errno of the call that failed.
  [[nodiscard]] int enterFromChild(const char* workingDirectory) const noexcept;

 private:
  Isolation() = default;

  UniqueFd user_;
  UniqueFd network_;
  UniqueFd mounts_;
};

/// The reason shown when `--isolate` cannot be had here: `cause` with advice.
std::string isolationRefusedText(const Error& cause);

}  // namespace tarnwick::process
