/*
 * Finds a loopback port that can be listened on by binding and listening briefly. Socket closes
 * its descriptor when listenOnce returns, so the port is released before probePort hands it back.
 * probePort first tries the requested port and then lets the system pick one.
 */
#include "session/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarnwick::session {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

Error listenError(int port, int err) {
  return Error("listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err),
               std::error_code(err, std::generic_category()));
}

/// Listens on 127.0.0.1:`port` and gives the port it got.
Result<int> listenOnce(int port) {
  Socket socket;
  if (socket.fd() < 0) return fail(listenError(port, errno));
  int on = 1;
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as the proxy's own listener does
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), 1) != 0) {
    return fail(listenError(port, errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(listenError(port, errno));
  }
  // With port 0 the kernel chooses, and getsockname reports the port it chose.
  return static_cast<int>(ntohs(address.sin_port));
}

}  // namespace

Result<int> probePort(int port) {
  // A port out of range, such as 70000, becomes 0, and the system picks.
  if (port < 0 || port > 65535) port = 0;
  Result<int> got = listenOnce(port);
  // The fallback runs only when a specific port failed: if 8080 is busy, listenOnce(0) follows.
  if (!got && port != 0) got = listenOnce(0);
  if (!got) return fail(got.error().wrap("no available port"));
  return got;
}

}  // namespace tarnwick::session
