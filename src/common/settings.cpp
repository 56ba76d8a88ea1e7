#include "common/settings.h"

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

}  // namespace tarnwick::settings
