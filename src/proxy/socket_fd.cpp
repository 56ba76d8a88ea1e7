/*
 * Opens, accepts and duplicates stream sockets so that every descriptor they return is closed on
 * exec, each returning the descriptor or -1 with `ec` set from errno. On Linux the flag comes with
 * the call itself; elsewhere `finishSocket` adds it afterwards, leaving a short window in which a
 * concurrent exec could still inherit the socket.
 */
#include "proxy/socket_fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::proxy {
namespace {

// Read straight after the failing call, before anything else can overwrite errno.
std::error_code lastError() {
  return {errno, std::system_category()};
}

#if !defined(__linux__) || defined(TARNWICK_PORTABLE)
// The fallback: flags set right after the descriptor exists.
int finishSocket(int fd, std::error_code& ec) {
  // A failed socket or accept passes its -1 through here, so the flag calls never run on an
  // invalid descriptor.
  if (fd < 0) {
    ec = lastError();
    return -1;
  }
  (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
  int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}
#endif

}  // namespace

int openStreamSocket(int family, std::error_code& ec) {
#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ec = lastError();
  return fd;
#else
  return finishSocket(::socket(family, SOCK_STREAM, 0), ec);
#endif
}

int acceptStreamSocket(int listenFd, std::error_code& ec) {
#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) ec = lastError();
  return fd;
#else
  return finishSocket(::accept(listenFd, nullptr, nullptr), ec);
#endif
}

int duplicateDescriptor(int fd, std::error_code& ec) {
  // With 0 as the minimum, this returns the lowest free descriptor, already marked close-on-exec.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) ec = lastError();
  return copy;
}

}  // namespace tarnwick::proxy
