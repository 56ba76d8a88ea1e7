#pragma once

#include <functional>
#include <string>

#include "cli/command_tree.h"
#include "cli/proxy_routes.h"
#include "cli/rotate_status.h"
#include "cli/session_cap.h"
#include "common/error.h"
#include "common/stop_token.h"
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
  CapFlags caps;                ///< --max-bytes, --max-spend
  std::string rotateEvery;      ///< --rotate-every: "" for none
  RouteFlags routes;            ///< --route-idle, --max-routes
};

/// Flags and argument of `proxy rotate`.
struct ProxyRotateOptions {
  std::string route;            ///< the route name to rotate; "" for the proxy's own route
  std::string pid;              ///< --pid: "" for the only running proxy
  std::string format = "text";  ///< --format: text or json
};

/// A headless proxy's caps while it serves; `reached` is stopped when the cap ends the session.
struct ProxyCaps {
  Caps caps;
  SessionCap cap;
  StopSource reached;
};

/// How a headless proxy's wait ended.
enum class ProxyEnd { Signal, CapReached };

/// Starts a persistent local proxy and prints its address: checks the flags, refuses a
/// second headless proxy of the same configuration directory, then runConnectHeadless.
/// Ends the process itself with kCapReachedStatus when a cap ended the session.
Status runConnect(const ProxyOptions& options);

/// Starts the session for the normalised country with the checked caps, prints its
/// address and waits for SIGINT, SIGTERM or the cap.
Result<ProxyEnd> runConnectHeadless(const config::Config& cfg, const ProxyOptions& options,
                                    const std::string& country, const Caps& caps, const RouteLimits& limits);

/// Blocks until the relay has received a signal or the cap is reached, then runs
/// `beforeStop` (which ends whatever else uses the session), ends the session and prints
/// the summary (and which cap was reached).
Result<ProxyEnd> waitAndDisconnect(session::Session& session, process::SignalRelay& signals, ProxyCaps& caps,
                                   const std::function<void()>& beforeStop = {},
                                   session::RouteTable* routes = nullptr, bool printJson = false);

/// The session's address as one JSON object (city, country, exit_ip, then max_bytes and
/// max_spend_usd when set, proxy_url, socks_url, type) on standard output.
void outputJSON(const session::Session& session, const Caps& caps = {});
/// "export HTTP_PROXY=...", "export HTTPS_PROXY=..." and "export ALL_PROXY=socks5h://..."
/// on standard output.
void outputEnv(const session::Session& session);

/// Sends SIGTERM to every running headless proxy of the configuration directory.
Status runProxyStop();

/// Asks the running headless proxy (the one with --pid, or the only one) for a new exit IP
/// and prints it. Ends the process itself with one of the statuses above when the proxy
/// answered that it could not rotate for a reason of its own.
Status runProxyRotate(const ProxyRotateOptions& options);

/// Registers `proxy` and its subcommands `stop` and `rotate` on the root command.
void addProxyCommand(CommandTree& tree);
/// Registers `proxy rotate` under `proxy`.
void addProxyRotateCommand(CommandTree& tree, CLI::App& proxy);

}  // namespace tarnwick::cli
