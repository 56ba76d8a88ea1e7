/*
 * Sets SO_REUSEPORT on the server's listeners and, on Linux, checks that no other socket has
 * joined the shared port. `checkPortIsOurs` collects the inodes of the server's own descriptors
 * with fstat. It then asks the kernel, over a sock_diag netlink socket, for every IPv4 TCP
 * listener and keeps those on the same address and port. It reports address-in-use if any of them
 * is not among the server's own. When the table cannot be read the check passes, and in other
 * builds both functions do nothing.
 */
#include "proxy/listener_per_loop.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include "common/unique_fd.h"
#endif

namespace tarnwick::proxy {

#if defined(__linux__) && !defined(TARNWICK_PORTABLE)

void sharePort(int fd, std::error_code& ec) {
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) ec = {errno, std::system_category()};
}

namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// The inodes of the IPv4 TCP listeners on `address`:`port` (network byte
// order), from the kernel's socket table; none when it cannot be read.
std::optional<std::vector<ino_t>> listenersOn(in_addr_t address, in_port_t port) {
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return std::nullopt;
  DiagRequest ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // `idiag_states` is a bit mask of TCP states, so only listening sockets are dumped.
  ask.request.idiag_states = 1U << TCP_LISTEN;
  if (::send(diag.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return std::nullopt;

  std::vector<ino_t> inodes;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, 0);
    // A dump may span several datagrams; an error or an empty read before NLMSG_DONE gives up the
    // whole check.
    if (got <= 0) return std::nullopt;
    auto length = static_cast<unsigned>(got);
    // Walks the netlink messages packed into this datagram; `length` shrinks as each is consumed.
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE) return inodes;
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      // Port and address are both in network byte order, as given; for IPv4 only the first word of
      // `idiag_src` is used.
      if (socket->id.idiag_sport == port && socket->id.idiag_src[0] == address)
        inodes.push_back(socket->idiag_inode);
    }
  }
}

}  // namespace

void checkPortIsOurs(std::span<const int> fds, std::error_code& ec) {
  if (fds.empty()) return;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Only an IPv4 listener is checked, since the dump asks for AF_INET sockets only.
  if (::getsockname(fds.front(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET)
    return;
  std::vector<ino_t> ours;
  for (int fd : fds) {
    struct stat status {};
    // A descriptor fstat fails on is left out, so any listener behind it would count as foreign.
    if (::fstat(fd, &status) == 0) ours.push_back(status.st_ino);
  }
  const auto listeners = listenersOn(local.sin_addr.s_addr, local.sin_port);
  if (!listeners) return;
  // One listener whose inode is not among the server's own is enough to fail.
  const bool foreign = std::ranges::any_of(
      *listeners, [&](ino_t inode) { return std::ranges::find(ours, inode) == ours.end(); });
  if (foreign) ec = std::make_error_code(std::errc::address_in_use);
}

#else

void sharePort(int, std::error_code&) {}
void checkPortIsOurs(std::span<const int>, std::error_code&) {}

#endif

}  // namespace tarnwick::proxy
