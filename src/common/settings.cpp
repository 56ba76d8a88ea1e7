/*
 * Reads the program's endpoints, test waits and proxy tuning from environment variables and falls
 * back to built-in values. Every getter rereads the environment on each call, and nothing is
 * cached. Values are trimmed first. Numbers must fill the whole trimmed value, and anything
 * invalid silently keeps the default. `Variables` restates each variable with a default as display
 * text, for the manual's table.
 */
#include "common/settings.h"

#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

namespace tarnwick::settings {
namespace {

// This set is narrower than the shared `trimmed`: vertical tab and form feed are kept.
constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr const char* kDefaultIPEchoURLs[] = {"https://ifconfig.me/ip", "https://api.ipify.org"};
constexpr const char* kDefaultProbeHost = "www.cloudflare.com";
constexpr const char* kDefaultConsoleURL = "https://tarnwick.com/console";
// Counted in seconds, so `count()` gives 15 and 60 for the " s" texts in `Variables`.
constexpr std::chrono::seconds kMonitorPeriod{15};
constexpr std::chrono::seconds kBalancePeriod{60};

std::string trimmed(std::string_view text) {
  auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kWhiteSpace);
  return std::string(text.substr(first, last - first + 1));
}

/// The variable's value without surrounding white space; "" when unset.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? trimmed(value) : std::string();
}

/// The variable as a positive number of milliseconds, else `fallback`.
std::chrono::milliseconds milliseconds(const char* name, std::chrono::milliseconds fallback) {
  const std::string value = environment(name);
  long long ms = 0;
  // `from_chars` accepts a leading minus but no plus or spaces. "-5", "0", "12ms" and "" all give
  // the fallback.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

/// The variable as a whole number from `least` to `most`; nothing when unset or out of bounds.
std::optional<int> wholeNumber(const char* name, int least, int most) {
  const std::string value = environment(name);
  int number = 0;
  // For GatewaySpares, "17" is in range for `int` but above 16, so the caller gets nullopt and
  // uses 4.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < least ||
      number > most) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::vector<std::string> IPEchoURLs() {
  std::string configured = environment("TARNWICK_IP_ECHO_URLS");
  std::vector<std::string> urls;
  std::string_view rest = configured;
  // Splits on commas and drops blank pieces: "a, ,b" gives {"a","b"}. A value of only commas or
  // spaces leaves the list empty and brings back the defaults.
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string url = trimmed(rest.substr(0, comma));
    if (!url.empty()) urls.push_back(std::move(url));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (urls.empty()) urls.assign(std::begin(kDefaultIPEchoURLs), std::end(kDefaultIPEchoURLs));
  return urls;
}

std::string ProbeHost() {
  std::string host = environment("TARNWICK_PROBE_HOST");
  return host.empty() ? kDefaultProbeHost : host;
}

std::string ConsoleURL() {
  std::string url = environment("TARNWICK_CONSOLE_URL");
  return url.empty() ? kDefaultConsoleURL : url;
}

std::chrono::milliseconds ExitIPTimeout() {
  // The fallback is zero, not a wait: the caller picks its own wait.
  return milliseconds("TARNWICK_EXIT_IP_TIMEOUT_MS", std::chrono::milliseconds(0));
}

std::chrono::milliseconds MonitorPeriod() {
  return milliseconds("TARNWICK_MONITOR_PERIOD_MS", kMonitorPeriod);
}

std::chrono::milliseconds BalancePeriod() {
  return milliseconds("TARNWICK_BALANCE_PERIOD_MS", kBalancePeriod);
}

std::vector<Variable> Variables() {
  std::string echoURLs;
  // Joins the defaults with commas, the same format `IPEchoURLs` parses.
  for (const char* url : kDefaultIPEchoURLs) {
    if (!echoURLs.empty()) echoURLs += ',';
    echoURLs += url;
  }
  // Several defaults here are hand-written text ("45 s", "60 s", "/bin/zsh") that no code ties to
  // the values actually used. Changing a real default means editing this table too.
  return {
      {"TARNWICK_IP_ECHO_URLS", echoURLs,
       "IP-echo endpoints (comma-separated, tried in order) asked through a new session's own proxy "
       "when the service sent no exit IP."},
      {"TARNWICK_PROBE_HOST", kDefaultProbeHost,
       "Public HTTPS host the route probe connects to on port 443."},
      {"TARNWICK_CONSOLE_URL", kDefaultConsoleURL,
       "The account page for adding credit, named in balance messages."},
      {"TARNWICK_EXIT_IP_TIMEOUT_MS", "45 s",
       "Tests: how long proxy and run wait for an exit IP, in milliseconds; in interactive mode it replaces "
       "each of the control server's exit-IP waits."},
      {"TARNWICK_ZSH_PATH", "/bin/zsh",
       "Tests: the zsh whose presence makes interactive mode choose zsh; a missing path gives $SHELL or "
       "bash."},
      {"TARNWICK_MONITOR_PERIOD_MS", std::to_string(kMonitorPeriod.count()) + " s",
       "Tests: period of interactive mode's route monitor, in milliseconds."},
      {"TARNWICK_BALANCE_PERIOD_MS", std::to_string(kBalancePeriod.count()) + " s",
       "Tests: period of interactive mode's balance monitor, in milliseconds."},
      {"TARNWICK_IDLE_TIMEOUT_MS", "60 s",
       "Tests: the local proxy's tunnel idle limit, in milliseconds; a gateway that has not answered a "
       "CONNECT within it gets the client the 502 reply."},
      {"TARNWICK_GATEWAY_SPARES", std::to_string(kDefaultGatewaySpares),
       "Warm connections the local proxy keeps open to the gateway (connected and through TLS, nothing "
       "sent) so that a new tunnel only sends its CONNECT; 0 to 16, 0 keeps none."},
      {"TARNWICK_PROXY_THREADS", "half the cores, 2 to 8",
       "Threads serving the local proxy's connections, 1 to 64; a route named in the proxy user name serves "
       "on half as many, at least 2."},
  };
}

std::chrono::milliseconds TunnelIdleTimeout() {
  // The default of 60 s must match the "60 s" text in `Variables`.
  return milliseconds("TARNWICK_IDLE_TIMEOUT_MS", std::chrono::seconds(60));
}

int GatewaySpares() {
  return wholeNumber("TARNWICK_GATEWAY_SPARES", 0, kMaxGatewaySpares).value_or(kDefaultGatewaySpares);
}

int ProxyThreads() {
  // Zero is outside 1..64, so zero is free to mean "let the proxy choose".
  return wholeNumber("TARNWICK_PROXY_THREADS", 1, kMaxProxyThreads).value_or(0);
}

}  // namespace tarnwick::settings
