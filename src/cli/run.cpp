#include "cli/run.h"

namespace tarnwick::cli {

Status runRun(const RunOptions& /*options*/, const std::vector<std::string>& /*args*/) {
  return fail("not implemented yet");
}

// ---- command registration ----

void addRunCommand(CommandTree& tree) {
  RunOptions& options = tree.hold<RunOptions>();
  CLI::App& command = tree.add(
      tree.root(),
      {
          .use = "run [country] [flags] -- <command> [args...]",
          .shortHelp = "Run a command through the proxy",
          .longHelp =
              "Creates a proxy session, runs the command with HTTP_PROXY/HTTPS_PROXY set, then tears down.\n"
              "\n"
              "Examples:\n"
              "  tarnwick run US -- curl https://api.ipify.org\n"
              "  tarnwick run --country DE -- python scraper.py\n"
              "  tarnwick run GB -- wget https://example.com",
          .args = ArgRule::atLeast(1),
      },
      [&options](const std::vector<std::string>& args) { return runRun(options, args); });
  addStringFlag(command, "--country", options.country, "ISO country code (e.g., US, DE, JP)");
  addStringFlag(command, "--city", options.city, "City name (best-effort)");
  addStringFlag(command, "--iptype", options.iptype, "IP type: residential (default), datacenter, or mix");
  addBoolFlag(command, "--sticky", options.sticky, "Keep same IP on reconnect");
  addBoolFlag(command, "--no-stat", options.noStat, "Suppress session summary (clean output)");
}

}  // namespace tarnwick::cli
