#include "cli/start_options.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarnwick::cli {
namespace {

std::chrono::milliseconds exitIPTimeout() {
  const char* text = std::getenv("TARNWICK_EXIT_IP_TIMEOUT_MS");
  if (text == nullptr) return std::chrono::milliseconds(0);
  const std::string_view value(text);
  long long ms = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (error != std::errc() || end != value.data() + value.size() || ms <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(ms);
}

}  // namespace

session::StartOptions startOptions(const std::string& mode, bool trackRelays) {
  return {.TrackRelays = trackRelays, .ExitIPTimeout = exitIPTimeout(), .Mode = mode};
}

}  // namespace tarnwick::cli
