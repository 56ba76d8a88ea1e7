#include "cli/connect.h"

namespace tarnwick::cli {

Status runConnect(const ProxyOptions& /*options*/) {
  return fail("not implemented yet");
}

Status runProxyStop() {
  return fail("not implemented yet");
}

// ---- command registration ----

void addProxyCommand(CommandTree& tree) {
  ProxyOptions& options = tree.hold<ProxyOptions>();
  CLI::App& proxy = tree.add(tree.root(), {.use = "proxy", .shortHelp = "Start a persistent local proxy"},
                             [&options](const std::vector<std::string>&) { return runConnect(options); });
  addStringFlag(proxy, "--country", options.country, "ISO country code (e.g., US, DE, JP)");
  addStringFlag(proxy, "--city", options.city, "City name (best-effort)");
  addStringFlag(proxy, "--iptype", options.iptype, "IP type: residential (default), datacenter, or mix");
  addStringFlag(proxy, "--format", options.format, "Output format: json, env");
  addBoolFlag(proxy, "--sticky", options.sticky, "Keep same IP on reconnect");

  tree.add(proxy, {.use = "stop", .shortHelp = "Stop all running proxy sessions"},
           [](const std::vector<std::string>&) { return runProxyStop(); });
}

}  // namespace tarnwick::cli
