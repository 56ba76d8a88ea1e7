#include "process/seatbelt_profile.h"

#include <algorithm>

namespace tarnwick::process {
namespace {

// mDNSResponder answers every name lookup of the system's libraries: over this
// socket (the sandbox sees /var through its real path) and through these services.
constexpr const char* kResolverSocket = "/private/var/run/mDNSResponder";
constexpr const char* kResolverServices[] = {"com.apple.dnssd.service", "com.apple.mDNSResponder"};

std::vector<int> validPorts(std::vector<int> ports) {
  std::erase_if(ports, [](int port) { return port < 1 || port > 65535; });
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace

SeatbeltNetwork isolatedNetwork(std::vector<int> loopbackPorts) {
  SeatbeltNetwork network;
  network.loopbackPorts = std::move(loopbackPorts);
  network.deniedSockets.emplace_back(kResolverSocket);
  for (const char* service : kResolverServices) network.deniedServices.emplace_back(service);
  return network;
}

std::vector<std::string> seatbeltCommand(const std::string& profile, const std::string& path,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> command = {"sandbox-exec", "-p", profile, path};
  if (!args.empty()) command.insert(command.end(), args.begin() + 1, args.end());
  return command;
}

std::string seatbeltString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string seatbeltProfile(const SeatbeltNetwork& network) {
  std::string profile =
      "(version 1)\n"
      "(allow default)\n"
      "(deny network*)\n"
      // Unix sockets in the file system stay reachable (an SSH agent, Docker).
      "(allow network* (regex #\"^/\"))\n";
  for (int port : validPorts(network.loopbackPorts)) {
    profile += "(allow network-outbound (remote tcp \"localhost:" + std::to_string(port) + "\"))\n";
  }
  // Last, so that they override what the rules above allow.
  for (const std::string& path : network.deniedSockets) {
    profile += "(deny network* (literal " + seatbeltString(path) + "))\n";
  }
  for (const std::string& service : network.deniedServices) {
    profile += "(deny mach-lookup (global-name " + seatbeltString(service) + "))\n";
  }
  return profile;
}

}  // namespace tarnwick::process
