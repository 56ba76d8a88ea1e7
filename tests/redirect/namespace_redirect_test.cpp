// In a user and network namespace of the test's own (made in a forked
// child), the set-up sends a connection to any address to the redirect
// listener with its original destination kept, DNS to any resolver address to
// the DNS listener, and other UDP back as "port unreachable"; set up again,
// it sends them to the new listeners.
#include "redirect/namespace_redirect.h"

#include <gtest/gtest.h>

#if defined(__linux__)

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "redirect/dns_answerer.h"
#include "redirect/dns_message.h"
#include "redirect/dns_test_support.h"

namespace tarnwick::redirect {
namespace {

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// The child's own namespaces, its uid and gid mapped to themselves, lo up.
std::string enterNamespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return std::string("SKIP: the kernel refuses a user and network namespace: ") + std::strerror(errno);
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return "cannot map the user";
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  const bool up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up ? "" : std::string("cannot bring lo up: ") + std::strerror(errno);
}

template <class Address>
int connectTo(int family, int type, const Address& address) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

sockaddr_in ipv4(const char* text, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

sockaddr_in6 ipv6(const char* text, std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  ::inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

// A TCP connection to `to` lands on `listener` and remembers where it went.
std::string checkRedirect(int client, int listener, const std::string& expected) {
  if (client < 0) return "connect to " + expected + " failed: " + std::strerror(errno);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(client);
  if (accepted < 0) return "nothing arrived at the listener for " + expected;
  auto destination = OriginalDestination(accepted);
  ::close(accepted);
  if (!destination) return destination.error().text();
  if (destination->hostAndPort() != expected) return "original destination " + destination->hostAndPort();
  return "";
}

// A query to an outside resolver is answered by whoever serves `dnsUdp`.
std::string checkDns(int dnsUdp) {
  const int client = connectTo(AF_INET, SOCK_DGRAM, ipv4("192.0.2.53", 53));
  const testing::Bytes query = testing::dnsQuery("example.test", kDnsTypeA);
  if (client < 0 || ::send(client, query.data(), query.size(), 0) < 0) return "cannot send a query";
  // The listener is non-blocking: wait for the datagram without a time limit.
  ::fcntl(dnsUdp, F_SETFL, 0);
  std::uint8_t buffer[512];
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  const ssize_t got =
      ::recvfrom(dnsUdp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got <= 0) return "no query arrived";
  NameMap names;
  const auto answer = answerDnsMessage({buffer, static_cast<std::size_t>(got)}, names);
  ::sendto(dnsUdp, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  const ssize_t back = ::recv(client, buffer, sizeof buffer, 0);
  ::close(client);
  if (back != static_cast<ssize_t>(answer->size()))
    return "the answer did not come back from the resolver's address";
  return "";
}

std::string checkUdpRefused(int family, const sockaddr* to, socklen_t length) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, to, length) != 0) return "cannot open a UDP socket";
  const char datagram[] = "quic?";
  ::send(fd, datagram, sizeof datagram, 0);
  char buffer[16];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);  // ends with the ICMP error
  const int err = errno;
  ::close(fd);
  if (got >= 0 || err != ECONNREFUSED) return std::string("UDP was not refused: ") + std::strerror(err);
  return "";
}

std::string runInNamespace() {
  if (auto error = enterNamespace(); !error.empty()) return error;
  // A second set-up (the next session's) takes over from the first.
  auto first = SetUpNamespaceRedirect();
  auto listeners = first ? SetUpNamespaceRedirect() : std::move(first);
  if (!listeners) {
    const std::string& text = listeners.error().text();
    if (text.find("not supported") != std::string::npos || text.find("not permitted") != std::string::npos)
      return "SKIP: the kernel refuses nftables nat in a user namespace: " + text;
    return "set-up failed: " + text;
  }
  const auto target = ipv4("203.0.113.5", 443);
  if (auto e =
          checkRedirect(connectTo(AF_INET, SOCK_STREAM, target), listeners->tcp4.get(), "203.0.113.5:443");
      !e.empty())
    return e;
  if (auto e = checkDns(listeners->dnsUdp4.get()); !e.empty()) return e;
  // TCP to port 53 of any address goes to the DNS listener, not out through the route.
  if (auto e = checkRedirect(connectTo(AF_INET, SOCK_STREAM, ipv4("192.0.2.53", 53)),
                             listeners->dnsTcp4.get(), "192.0.2.53:53");
      !e.empty())
    return "DNS over TCP: " + e;
  if (auto e = checkUdpRefused(AF_INET, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      !e.empty())
    return e;
  if (listeners->tcp6.valid()) {
    const auto target6 = ipv6("2001:db8::5", 443);
    if (auto e = checkRedirect(connectTo(AF_INET6, SOCK_STREAM, target6), listeners->tcp6.get(),
                               "[2001:db8::5]:443");
        !e.empty())
      return e;
    if (auto e = checkUdpRefused(AF_INET6, reinterpret_cast<const sockaddr*>(&target6), sizeof target6);
        !e.empty())
      return "IPv6: " + e;
  }
  // Loopback is left alone.
  const int own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto any = ipv4("127.0.0.1", 0);
  ::bind(own, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  ::listen(own, 1);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(own, reinterpret_cast<sockaddr*>(&bound), &length);
  const int self = connectTo(AF_INET, SOCK_STREAM, bound);
  const int accepted = ::accept4(own, nullptr, nullptr, SOCK_CLOEXEC);
  if (self < 0 || accepted < 0) return "loopback connection did not stay on loopback";
  return "";
}

// Runs the checks in a forked child (its namespaces go with it) and gives
// back what it reported: "" when all held.
std::string reportOfChild() {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string report = runInNamespace();
    (void)!::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child died: " + report;
  return report;
}

TEST(NamespaceRedirect, RoutesConnectionsDnsAndUdpInsideTheNamespace) {
  const std::string report = reportOfChild();
  if (report.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace tarnwick::redirect

#else

TEST(NamespaceRedirect, SaysItIsNotAvailable) {
  EXPECT_FALSE(tarnwick::redirect::NamespaceRedirectSupported());
  EXPECT_FALSE(tarnwick::redirect::SetUpNamespaceRedirect().has_value());
}

#endif
