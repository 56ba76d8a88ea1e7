#include "control/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "common/unique_fd.h"
#include "common/wait_ready.h"
#include "proxy/socket_fd.h"

namespace tarnwick::control {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectLimit = 5s;
// This limit starts afresh once connected, so a whole probe can take up to 15 s.
constexpr auto kExchangeLimit = 10s;
constexpr std::size_t kMostRead = 1024;

#ifdef MSG_NOSIGNAL
// A send to a closed peer then fails with EPIPE instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // the socket carries SO_NOSIGPIPE instead
#endif

bool connectWithin(int fd, int port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // A non-blocking connect normally reports EINPROGRESS. Its outcome is read from SO_ERROR once
  // the socket is writable.
  if (errno != EINPROGRESS) return false;
  if (!waitReady(fd, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!waitReady(fd, POLLOUT, deadline)) return false;
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), kSendFlags);
    // Would-block and interrupted sends are retried; the next waitReady still enforces the
    // deadline.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

bool probeProxy(int port, const std::string& host) {
  std::error_code ec;
  UniqueFd socket(proxy::openStreamSocket(AF_INET, ec));
  if (socket.get() < 0) return false;
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (!connectWithin(socket.get(), port, Clock::now() + kConnectLimit)) return false;

  const auto deadline = Clock::now() + kExchangeLimit;
  const std::string target = host + ":443";
  const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  if (!sendAll(socket.get(), request, deadline)) return false;

  char answer[kMostRead];
  ssize_t got = -1;
  do {
    if (!waitReady(socket.get(), POLLIN, deadline)) return false;
    got = ::recv(socket.get(), answer, sizeof answer, 0);
  } while (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  if (got <= 0) return false;
  // Only the first recv's bytes are searched, and "200" may appear anywhere in them.
  return std::string_view(answer, static_cast<std::size_t>(got)).find("200") != std::string_view::npos;
}

}  // namespace tarnwick::control
