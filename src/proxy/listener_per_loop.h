#pragma once

#include <cstddef>
#include <span>
#include <system_error>

namespace tarnwick::proxy {

// Where the proxy's port is listened on. On Linux every event loop of a
// server has a listener of its own on the port: listeners of one address
// and port that all set SO_REUSEPORT share its new connections, spread by
// the kernel, so that a connection is accepted and served on one thread and
// never handed from one to another. Elsewhere (macOS, whose SO_REUSEPORT
// gives every connection to one of the listeners, and TARNWICK_PORTABLE
// builds) the first loop's one listener accepts and hands each connection
// to the loops in turn.
#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
inline constexpr bool kListenerPerLoop = true;
#else
inline constexpr bool kListenerPerLoop = false;
#endif

/// Lets the server's further listeners bind `fd`'s address and port; call before `bind`.
void sharePort(int fd, std::error_code& ec);

/// Whether every listener on `fd`'s address and port is one of `fds` (the
/// server's own): any other process of the same user that sets SO_REUSEPORT
/// may join a shared port, and would take a share of its connections. Fails
/// with "address already in use" when another is there; succeeds where it
/// cannot be told.
void checkPortIsOurs(std::span<const int> fds, std::error_code& ec);

}  // namespace tarnwick::proxy
