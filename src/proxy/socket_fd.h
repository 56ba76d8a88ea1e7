#pragma once

#include <system_error>

namespace tarnwick::proxy {

// Every socket the proxy opens or accepts is closed on exec, so that the
// programs the session starts (the run command's child, the interactive
// shell) never inherit the listener or a tunnel. Asio 1.22 does not ask for
// that. Linux sets the flag atomically with SOCK_CLOEXEC and accept4; other
// systems set it right after the call and also keep the socket from raising
// SIGPIPE (SO_NOSIGPIPE), as Asio does for the sockets it creates.

/// A new TCP socket of `family` (AF_INET or AF_INET6); -1 and `ec` on failure.
int openStreamSocket(int family, std::error_code& ec);

/// A connection accepted from the non-blocking listener `listenFd`; -1 and
/// `ec` on failure (would-block when none is waiting).
int acceptStreamSocket(int listenFd, std::error_code& ec);

/// A second descriptor for the socket `fd`, also closed on exec; -1 and `ec` on failure.
int duplicateDescriptor(int fd, std::error_code& ec);

}  // namespace tarnwick::proxy
