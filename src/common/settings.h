#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::settings {

// Public endpoints the program relies on. Each has a public default and an
// environment variable that replaces it, so that tests and the simulator can
// point them at loopback.

/// The IP-echo endpoints, tried in this order: each answers a GET with the
/// caller's public IP as plain text. TARNWICK_IP_ECHO_URLS (comma-separated)
/// replaces the defaults https://ifconfig.me/ip and https://api.ipify.org.
std::vector<std::string> IPEchoURLs();

/// The public HTTPS host the route probe connects to on port 443.
/// TARNWICK_PROBE_HOST replaces the default, www.cloudflare.com.
std::string ProbeHost();

/// The service's web page for adding credit, named in balance messages.
/// TARNWICK_CONSOLE_URL replaces the default, https://tarnwick.com/console.
std::string ConsoleURL();

// Periods and waits that tests shorten. Each variable holds a whole number of
// milliseconds; anything else (unset, blank, zero, not a number) keeps the
// product's value.

/// How long a new or rotated session's exit IP is looked for.
/// TARNWICK_EXIT_IP_TIMEOUT_MS; zero when unset, which lets each caller use its own wait.
std::chrono::milliseconds ExitIPTimeout();

/// Period of the interactive route monitor; TARNWICK_MONITOR_PERIOD_MS replaces 15 s.
std::chrono::milliseconds MonitorPeriod();

/// Period of the interactive balance monitor; TARNWICK_BALANCE_PERIOD_MS replaces 60 s.
std::chrono::milliseconds BalancePeriod();

/// One environment variable above (or of interactive mode), as the manual describes it.
struct Variable {
  std::string name;
  std::string defaultValue;
  std::string use;
};

/// Every variable that replaces a public endpoint or a wait, with its default, in the
/// order the README's settings table lists them.
std::vector<Variable> Variables();

/// How long a tunnel of the local proxy may stay silent (no data either way, or
/// no answer from the gateway to its CONNECT) before it is closed;
/// TARNWICK_IDLE_TIMEOUT_MS replaces 60 s.
std::chrono::milliseconds TunnelIdleTimeout();

/// Inclusive bounds and default of `GatewaySpares`.
inline constexpr int kMaxGatewaySpares = 16;
inline constexpr int kDefaultGatewaySpares = 4;

/// How many warm connections to the gateway a session's proxy may keep ready
/// for new tunnels: TARNWICK_GATEWAY_SPARES, a whole number from 0 (none) to
/// 16; unset or anything else keeps the default, 4.
int GatewaySpares();

/// Inclusive upper bound of `ProxyThreads`.
inline constexpr int kMaxProxyThreads = 64;

/// The local proxy's serving threads: TARNWICK_PROXY_THREADS, a whole number from
/// 1 to 64; 0 when unset or anything else, which leaves it to the proxy (half the cores).
int ProxyThreads();

}  // namespace tarnwick::settings
