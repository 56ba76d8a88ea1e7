/*
 * Serves the Model Context Protocol over standard input and output. runMcp loads the configuration
 * and caps and ignores SIGPIPE. It sets up a relay that turns SIGINT and SIGTERM into wake-ups,
 * then builds an Egress with an optional API client and a Dispatcher over it. serveLines runs the
 * loop until the input ends or a signal is received, and the egress is shut down after it.
 */
#include "cli/mcp.h"

#include <signal.h>
#include <unistd.h>

#include <optional>

#include "api/client.h"
#include "cli/load_config.h"
#include "cli/version.h"
#include "display/display.h"
#include "mcp/dispatcher.h"
#include "mcp/egress.h"
#include "mcp/stdio_server.h"
#include "process/signal_relay.h"

namespace tarnwick::cli {

Status runMcp(const McpOptions& options) {
  Result<config::Config> cfg = loadConfig();
  if (!cfg) return fail(cfg.error());
  // Caps are parsed before any signal or server setup, so a bad value fails early.
  Result<Caps> caps = parseCaps(options.caps);
  if (!caps) return fail(caps.error());

  // A client that goes away mid-answer makes writes fail; they must not end the process
  // before the route is closed.
  ::signal(SIGPIPE, SIG_IGN);
  mcp::Waker waker;
  // Before any session thread starts, so that none of them takes these signals.
  process::SignalRelay signals({SIGINT, SIGTERM});
  (void)signals.setForward([&waker](int) { waker.wake(); });

  std::optional<api::Client> client;
  // Without an API key the client stays empty and the server still starts.
  if (cfg->HasAuth()) {
    client = api::New(cfg->APIURL, cfg->APIKey);
  } else {
    display::Warn("Not logged in: the tools will ask for `tarnwick login` first.");
  }
  // Egress gets the relay's stop token and a callback that also wakes the loop; each wake-up makes
  // onWake call checkRoute.
  mcp::Egress egress(*cfg, std::move(client), *caps, signals.stopToken(), [&waker] { waker.wake(); });
  mcp::Dispatcher dispatcher(egress, Version());
  display::Info("MCP server on standard input and output; it ends when the input closes.");

  const mcp::LoopHooks hooks{.stopRequested = [&signals] { return signals.received().has_value(); },
                             .onWake = [&egress] { egress.checkRoute(); }};
  (void)mcp::serveLines(STDIN_FILENO, STDOUT_FILENO, dispatcher, waker, hooks);
  // Runs whatever ended the loop, closing any open route.
  egress.shutdown();
  return {};
}

// ---- command registration ----

void addMcpCommand(CommandTree& tree) {
  McpOptions& options = tree.hold<McpOptions>();
  CLI::App& command = tree.add(
      tree.root(),
      {.use = "mcp",
       .shortHelp = "Serve exit IPs as tools to AI agents (MCP over stdio)",
       .longHelp =
           "Runs a Model Context Protocol server on standard input and output, for an AI agent's client to\n"
           "start. Its tools list countries and cities, show the balance, connect (a local proxy URL and\n"
           "exit IP), rotate, fetch a URL through the route, show the status and disconnect. One route at\n"
           "a time; it is closed when the input ends or on SIGINT or SIGTERM. --max-bytes and --max-spend\n"
           "bound what the server may carry or spend over its whole life, across routes.",
       .args = ArgRule::none()},
      [&options](const std::vector<std::string>&) { return runMcp(options); });
  // The cap flags bind to the held options the callback reads.
  addCapFlags(command, options.caps);
}

}  // namespace tarnwick::cli
