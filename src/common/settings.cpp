#include "common/settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarnwick::settings {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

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
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::vector<std::string> IPEchoURLs() {
  std::string configured = environment("TARNWICK_IP_ECHO_URLS");
  std::vector<std::string> urls;
  std::string_view rest = configured;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string url = trimmed(rest.substr(0, comma));
    if (!url.empty()) urls.push_back(std::move(url));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (urls.empty()) urls = {"https://ifconfig.me/ip", "https://api.ipify.org"};
  return urls;
}

std::string ProbeHost() {
  std::string host = environment("TARNWICK_PROBE_HOST");
  return host.empty() ? "www.cloudflare.com" : host;
}

std::string ConsoleURL() {
  std::string url = environment("TARNWICK_CONSOLE_URL");
  return url.empty() ? "https://tarnwick.com/console" : url;
}

std::chrono::milliseconds ExitIPTimeout() {
  return milliseconds("TARNWICK_EXIT_IP_TIMEOUT_MS", std::chrono::milliseconds(0));
}

std::chrono::milliseconds MonitorPeriod() {
  return milliseconds("TARNWICK_MONITOR_PERIOD_MS", std::chrono::seconds(15));
}

std::chrono::milliseconds BalancePeriod() {
  return milliseconds("TARNWICK_BALANCE_PERIOD_MS", std::chrono::seconds(60));
}

int GatewaySpares() {
  const std::string value = environment("TARNWICK_GATEWAY_SPARES");
  int spares = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), spares);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || spares < 0 ||
      spares > kMaxGatewaySpares) {
    return kDefaultGatewaySpares;
  }
  return spares;
}

}  // namespace tarnwick::settings
