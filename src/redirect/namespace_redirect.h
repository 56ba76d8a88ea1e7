#pragma once

// The Linux-only part of routing a confined command's traffic: what runs
// inside its new user and network namespace before it execs, and the reading
// of a redirected connection's original destination. Other systems build the
// same calls, which say plainly that this is not available.

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/unique_fd.h"
#include "redirect/original_destination.h"

namespace tarnwick::redirect {

/// The listeners made inside the namespace, to be served from outside it
/// (a socket stays in the namespace it was made in). IPv6 ones are absent
/// (-1) where the namespace has no IPv6.
struct NamespaceListeners {
  UniqueFd tcp4;     ///< every outgoing IPv4 TCP connection arrives here (127.0.0.1)
  UniqueFd tcp6;     ///< every outgoing IPv6 TCP connection arrives here (::1)
  UniqueFd dnsUdp4;  ///< DNS to any address, UDP (127.0.0.1:53)
  UniqueFd dnsTcp4;  ///< DNS to any address, TCP (127.0.0.1:53)
  UniqueFd dnsUdp6;  ///< the same over IPv6 ([::1]:53)
  UniqueFd dnsTcp6;

  /// The descriptors in the order above, -1 for an absent one (for handing over).
  [[nodiscard]] std::vector<int> descriptors() const;
  /// Takes descriptors back in the order of `descriptors` (owning them).
  static NamespaceListeners fromDescriptors(const std::vector<int>& fds);
  static constexpr std::size_t kCount = 6;
};

/// True where this system can route a confined command's traffic (Linux).
bool NamespaceRedirectSupported();

/// Run inside a new user and network namespace whose loopback is up, while
/// the process still holds the namespace's capabilities (before exec): makes
/// every address local, opens the listeners, and installs the nftables rules
/// that send every outgoing TCP connection to `tcp4`/`tcp6`, DNS (UDP and
/// TCP port 53, any address) to the DNS listeners, and answer any other UDP
/// datagram leaving loopback with "port unreachable". An error that says why
/// when the kernel refuses (no nftables nat in a user namespace, for one);
/// nothing is left half installed that matters then, as the namespace is the
/// command's alone.
Result<NamespaceListeners> SetUpNamespaceRedirect();

/// Sends the outcome of `SetUpNamespaceRedirect`, with its descriptors, over
/// a unix socket to the owner outside the namespace, which takes it with
/// `ReceiveRedirectReport`. A new set-up in the same namespace (a new session)
/// replaces the rules, so that connections go to the new listeners; those of
/// the last set-up stop receiving any.
void SendRedirectReport(int socket, const Result<NamespaceListeners>& result);
/// The listeners a `SendRedirectReport` sent, or the error it reported (also
/// when the other end closed without a word).
Result<NamespaceListeners> ReceiveRedirectReport(int socket);

/// Where the accepted redirected connection `fd` was going.
Result<Destination> OriginalDestination(int fd);

}  // namespace tarnwick::redirect
