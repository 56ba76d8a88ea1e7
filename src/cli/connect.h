#pragma once

#include <string>

#include "cli/command_tree.h"
#include "common/error.h"
#include "config/config.h"
#include "process/signal_relay.h"
#include "session/session.h"

namespace tarnwick::cli {

/// Flags of `proxy` (not shared with `run` or `proxy stop`).
struct ProxyOptions {
  std::string country;          ///< --country
  std::string city;             ///< --city
  std::string iptype;           ///< --iptype
  std::string format = "json";  ///< --format: json or env
  bool sticky = false;          ///< --sticky
};

/// Starts a persistent local proxy and prints its address: checks the flags, refuses a
/// second headless proxy of the same configuration directory, then runConnectHeadless.
Status runConnect(const ProxyOptions& options);

/// Starts the session for the normalised country, prints its address and waits for
/// SIGINT or SIGTERM.
Status runConnectHeadless(const config::Config& cfg, const ProxyOptions& options, const std::string& country);

/// Blocks until the relay has received a signal, then ends the session and prints the summary.
Status waitAndDisconnect(session::Session& session, process::SignalRelay& signals);

/// The session's address as one JSON object (city, country, exit_ip, proxy_url, type) on standard output.
void outputJSON(const session::Session& session);
/// "export HTTP_PROXY=..." and "export HTTPS_PROXY=..." on standard output.
void outputEnv(const session::Session& session);

/// Sends SIGTERM to every running headless proxy of the configuration directory.
Status runProxyStop();

/// Registers `proxy` and its subcommand `stop` on the root command.
void addProxyCommand(CommandTree& tree);

}  // namespace tarnwick::cli
