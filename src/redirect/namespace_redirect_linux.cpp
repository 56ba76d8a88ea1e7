// Linux: the namespace's routes (netlink), its nftables rules (libnftables,
// loaded at run time),
// its listeners, and the original destination of a redirected connection.
#if defined(__linux__)

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "redirect/namespace_redirect.h"
#include "redirect/nftables_library.h"

namespace tarnwick::redirect {
namespace {

constexpr std::uint16_t kDnsPort = 53;
// SO_ORIGINAL_DST (<linux/netfilter_ipv4.h>) and IP6T_SO_ORIGINAL_DST
// (<linux/netfilter_ipv6/ip6_tables.h>) share this value; the kernel headers
// clash with the C library's, so it is spelled out here.
constexpr int kSoOriginalDst = 80;

Error systemError(std::string_view what) {
  const int err = errno;
  return Error(fmt::format("{}: {}", what, std::strerror(err)), std::error_code(err, std::system_category()));
}

// --- listeners -------------------------------------------------------------

struct LoopbackAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

LoopbackAddress loopback(int family, std::uint16_t port) {
  LoopbackAddress a;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    a.length = sizeof(sockaddr_in6);
  }
  return a;
}

// Closed on exec: the command must not inherit what serves it.
Result<UniqueFd> boundSocket(int family, int type, std::uint16_t port) {
  UniqueFd fd(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(systemError("socket"));
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  const LoopbackAddress address = loopback(family, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
    return fail(systemError(fmt::format("bind {} port {}", family == AF_INET ? "127.0.0.1" : "::1", port)));
  if (type == SOCK_STREAM && ::listen(fd.get(), SOMAXCONN) != 0) return fail(systemError("listen"));
  return fd;
}

Result<std::uint16_t> localPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return fail(systemError("getsockname"));
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// The redirect listener and the DNS listeners of one family, each on a port
// the system chooses: the rules send port 53 there, so that a new session's
// listeners can take over from the last one's without a clash.
Status openListeners(int family, UniqueFd& tcp, UniqueFd& dnsUdp, UniqueFd& dnsTcp) {
  auto redirect = boundSocket(family, SOCK_STREAM, 0);
  if (!redirect) return fail(redirect.error());
  auto udp = boundSocket(family, SOCK_DGRAM, 0);
  if (!udp) return fail(udp.error());
  auto stream = boundSocket(family, SOCK_STREAM, 0);
  if (!stream) return fail(stream.error());
  tcp = std::move(*redirect);
  dnsUdp = std::move(*udp);
  dnsTcp = std::move(*stream);
  return {};
}

// A namespace with IPv6 turned off has no ::1 to listen on; it then has no
// IPv6 connections to route either.
bool hasIpv6Loopback() {
  UniqueFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  const LoopbackAddress address = loopback(AF_INET6, 0);
  return ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0;
}

// --- nftables ----------------------------------------------------------------

struct NftContextFree {
  const NftablesLibrary* lib;
  void operator()(nft_ctx* ctx) const { lib->ctxFree(ctx); }
};

// The ports the rules send connections to, for one family.
struct FamilyPorts {
  std::uint16_t redirect = 0;
  std::uint16_t dnsUdp = 0;
  std::uint16_t dnsTcp = 0;
};

// One table of the namespace's own, whose rules are replaced as a whole in
// one transaction (a new session's listeners take over from the last one's).
// Flushed, not deleted: deleting a table costs the kernel some 10 ms, more
// than all the rest of the set-up.
//
// The nat chain sends DNS (to any address, loopback included: the resolver
// may be 127.0.0.53) to the DNS listeners and every other TCP connection
// leaving loopback to the redirect listener; the filter chain answers any
// other UDP leaving loopback with "port unreachable", so that QUIC and the
// like fall back to TCP at once. Only new flows are refused there: the DNS
// listeners' answers leave for the resolver address the program asked, and
// pass.
std::string rulesText(const FamilyPorts& v4, const std::optional<FamilyPorts>& v6) {
  auto natRules = [](const char* family, const char* daddr, const char* loopback, const FamilyPorts& ports) {
    return fmt::format(
        "    meta nfproto {0} udp dport {1} redirect to :{2}\n"
        "    meta nfproto {0} tcp dport {1} redirect to :{3}\n"
        "    meta nfproto {0} {4} != {5} meta l4proto tcp redirect to :{6}\n",
        family, kDnsPort, ports.dnsUdp, ports.dnsTcp, daddr, loopback, ports.redirect);
  };
  std::string nat = natRules("ipv4", "ip daddr", "127.0.0.0/8", v4);
  std::string filter =
      "    ct state new meta nfproto ipv4 ip daddr != 127.0.0.0/8 meta l4proto udp"
      " reject with icmp type port-unreachable\n";
  if (v6) {
    nat += natRules("ipv6", "ip6 daddr", "::1", *v6);
    filter +=
        "    ct state new meta nfproto ipv6 ip6 daddr != ::1 meta l4proto udp"
        " reject with icmpv6 type port-unreachable\n";
  }
  return fmt::format(
      "table inet tarnwick\n"
      "flush table inet tarnwick\n"
      "table inet tarnwick {{\n"
      "  chain redirect_out {{\n"
      "    type nat hook output priority -100; policy accept;\n"
      "{}"
      "  }}\n"
      "  chain refuse_udp_out {{\n"
      "    type filter hook output priority 0; policy accept;\n"
      "{}"
      "  }}\n"
      "}}\n",
      nat, filter);
}

std::string firstLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line.empty() ? "the kernel refused the rules" : line;
}

Status installRules(const FamilyPorts& v4, const std::optional<FamilyPorts>& v6) {
  auto lib = Nftables();
  if (!lib) return fail(lib.error());
  const NftablesLibrary& nft = **lib;
  std::unique_ptr<nft_ctx, NftContextFree> ctx(nft.ctxNew(NFT_CTX_DEFAULT), NftContextFree{&nft});
  if (!ctx) return fail("nftables: cannot make a context");
  (void)nft.bufferOutput(ctx.get());
  (void)nft.bufferError(ctx.get());
  const std::string rules = rulesText(v4, v6);
  if (nft.runCommands(ctx.get(), rules.c_str()) != 0)
    return fail("nftables: " + firstLine(nft.errorBuffer(ctx.get())));
  return {};
}

// --- routes ------------------------------------------------------------------

// `ip route add local default dev lo`, for one family: every address of it
// is local, so a connection to any of them stays inside the namespace.
Status addLocalDefaultRoute(int family) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return fail(systemError("netlink socket"));
  const unsigned loopbackIndex = ::if_nametoindex("lo");
  if (loopbackIndex == 0) return fail(systemError("no loopback interface"));

  struct {
    nlmsghdr header;
    rtmsg route;
    alignas(NLMSG_ALIGNTO) char attributes[RTA_SPACE(sizeof(int))];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(int));
  request.header.nlmsg_type = RTM_NEWROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = static_cast<unsigned char>(family);
  request.route.rtm_table = RT_TABLE_LOCAL;
  request.route.rtm_protocol = RTPROT_BOOT;
  request.route.rtm_scope = RT_SCOPE_HOST;
  request.route.rtm_type = RTN_LOCAL;
  auto* oif = reinterpret_cast<rtattr*>(request.attributes);
  oif->rta_type = RTA_OIF;
  oif->rta_len = RTA_LENGTH(sizeof(int));
  const int index = static_cast<int>(loopbackIndex);
  std::memcpy(RTA_DATA(oif), &index, sizeof index);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
    return fail(systemError("netlink send"));

  alignas(nlmsghdr) char answer[1024];
  const ssize_t got = ::recv(fd.get(), answer, sizeof answer, 0);
  if (got < 0) return fail(systemError("netlink receive"));
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != NLMSG_ERROR)
    return fail("netlink: unexpected answer to the route");
  const auto* status = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
  // A route already there was added for an earlier session: it is the same.
  if (status->error != 0 && status->error != -EEXIST) {
    errno = -status->error;
    return fail(systemError(family == AF_INET ? "add local route" : "add local IPv6 route"));
  }
  return {};
}

Result<FamilyPorts> portsOf(const UniqueFd& redirect, const UniqueFd& dnsUdp, const UniqueFd& dnsTcp) {
  FamilyPorts ports;
  for (auto [fd, port] :
       {std::pair{&redirect, &ports.redirect}, {&dnsUdp, &ports.dnsUdp}, {&dnsTcp, &ports.dnsTcp}}) {
    auto local = localPort(fd->get());
    if (!local) return fail(local.error());
    *port = *local;
  }
  return ports;
}

}  // namespace

bool NamespaceRedirectSupported() {
  return true;
}

// Listeners first (the rules name their ports), then the rules, then the
// routes: when the rules are refused no route has been changed, and the
// namespace stays as closed as it was.
Result<NamespaceListeners> SetUpNamespaceRedirect() {
  NamespaceListeners l;
  if (auto st = openListeners(AF_INET, l.tcp4, l.dnsUdp4, l.dnsTcp4); !st) return fail(st.error());
  auto v4 = portsOf(l.tcp4, l.dnsUdp4, l.dnsTcp4);
  if (!v4) return fail(v4.error());
  std::optional<FamilyPorts> v6;
  if (hasIpv6Loopback()) {
    if (auto st = openListeners(AF_INET6, l.tcp6, l.dnsUdp6, l.dnsTcp6); !st) return fail(st.error());
    auto ports = portsOf(l.tcp6, l.dnsUdp6, l.dnsTcp6);
    if (!ports) return fail(ports.error());
    v6 = *ports;
  }
  if (auto st = installRules(*v4, v6); !st) return fail(st.error());
  if (auto st = addLocalDefaultRoute(AF_INET); !st) return fail(st.error());
  if (v6) {
    if (auto st = addLocalDefaultRoute(AF_INET6); !st) return fail(st.error());
  }
  return l;
}

namespace {

// The report: a status byte, then the error text or, with the descriptors,
// which of the six are present.
constexpr std::size_t kMaxReport = 512;

union RightsBuffer {
  char bytes[CMSG_SPACE(sizeof(int) * NamespaceListeners::kCount)];
  cmsghdr align;
};

}  // namespace

void SendRedirectReport(int socket, const Result<NamespaceListeners>& result) {
  std::string report;
  std::vector<int> present;
  if (result) {
    report.push_back('\0');
    for (int fd : result->descriptors()) {
      report.push_back(fd >= 0 ? '1' : '0');
      if (fd >= 0) present.push_back(fd);
    }
  } else {
    report.push_back('\1');
    report.append(result.error().text(), 0, kMaxReport - 1);
  }
  iovec data{report.data(), report.size()};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  RightsBuffer control{};
  if (!present.empty()) {
    header.msg_control = control.bytes;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * present.size());
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * present.size());
    std::memcpy(CMSG_DATA(rights), present.data(), sizeof(int) * present.size());
  }
  while (::sendmsg(socket, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

Result<NamespaceListeners> ReceiveRedirectReport(int socket) {
  char report[kMaxReport];
  iovec data{report, sizeof report};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  RightsBuffer control{};
  header.msg_control = control.bytes;
  header.msg_controllen = sizeof control.bytes;
  ssize_t got = 0;
  while ((got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  std::vector<UniqueFd> received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); got > 0 && c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      received.emplace_back(fd);
    }
  }
  if (got <= 0) return fail("the set-up ended without a word");
  if (report[0] != '\0') return fail(std::string(report + 1, static_cast<std::size_t>(got - 1)));
  if (static_cast<std::size_t>(got) != 1 + NamespaceListeners::kCount)
    return fail("the set-up's report is garbled");
  std::vector<int> fds;
  std::size_t next = 0;
  for (std::size_t i = 0; i < NamespaceListeners::kCount; ++i) {
    const bool present = report[1 + i] == '1' && next < received.size();
    fds.push_back(present ? received[next++].release() : -1);
  }
  return NamespaceListeners::fromDescriptors(fds);
}

Result<Destination> OriginalDestination(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return fail(systemError("getsockname"));
  Destination destination;
  if (local.ss_family == AF_INET) {
    sockaddr_in original{};
    socklen_t size = sizeof original;
    if (::getsockopt(fd, SOL_IP, kSoOriginalDst, &original, &size) != 0)
      return fail(systemError("original destination"));
    std::memcpy(destination.address.data(), &original.sin_addr, 4);
    destination.port = ntohs(original.sin_port);
    return destination;
  }
  sockaddr_in6 original{};
  socklen_t size = sizeof original;
  if (::getsockopt(fd, SOL_IPV6, kSoOriginalDst, &original, &size) != 0)
    return fail(systemError("original destination"));
  destination.v6 = true;
  std::memcpy(destination.address.data(), &original.sin6_addr, 16);
  destination.port = ntohs(original.sin6_port);
  return destination;
}

}  // namespace tarnwick::redirect

#endif
