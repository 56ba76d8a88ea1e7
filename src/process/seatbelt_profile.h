#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::process {

/// What a command confined by macOS's sandbox (Seatbelt) may reach over the network.
struct SeatbeltNetwork {
  /// The loopback TCP ports it may connect to: the local proxy's and the control
  /// server's. Every other connection, TCP or UDP, is refused.
  std::vector<int> loopbackPorts;
  /// Unix sockets it may not connect to although others in the file system stay
  /// reachable (the system resolver's).
  std::vector<std::string> deniedSockets;
  /// Mach services it may not look up (the system resolver's).
  std::vector<std::string> deniedServices;
};

/// What `--isolate` denies on macOS: every connection but to the given loopback
/// ports, and the system resolver (mDNSResponder's socket and its Mach services),
/// so that a program that ignores the proxy variables can neither connect nor
/// resolve a name.
SeatbeltNetwork isolatedNetwork(std::vector<int> loopbackPorts);

/// The sandbox profile (SBPL, as `sandbox-exec -p` takes it) for `network`:
/// everything else allowed, later rules overriding earlier ones. Ports outside
/// 1..65535 are left out.
std::string seatbeltProfile(const SeatbeltNetwork& network);

/// The command line that runs the program at `path` with `args` (args[0] first, left out)
/// under `profile`: sandbox-exec's own arguments, then the program's.
std::vector<std::string> seatbeltCommand(const std::string& profile, const std::string& path,
                                         const std::vector<std::string>& args);

/// `text` as an SBPL string literal: in double quotes, with `"` and `\` escaped.
std::string seatbeltString(std::string_view text);

}  // namespace tarnwick::process
