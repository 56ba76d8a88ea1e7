#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/directory.h"
#include "config/validate.h"

namespace tarnwick::config {

/// The service's API base URL: HTTPS, no trailing slash.
inline constexpr std::string_view kDefaultAPIURL = "https://api.tarnwick.com";
inline constexpr int kDefaultPort = 41900;

/// The user's settings, as stored in config.toml (fields in file order).
struct Config {
  std::string APIKey;
  std::string DefaultCountry;  ///< left out of the file when empty
  int DefaultPort = kDefaultPort;
  std::string DefaultType = "residential";
  std::string DefaultProtocol = "http";  ///< kept, not used
  std::string APIURL{kDefaultAPIURL};
  std::string LogLevel = "info";    ///< kept, not used
  bool UsageWarnings = true;        ///< kept, not used
  std::int64_t AutoDisconnect = 0;  ///< kept, not used
  bool Isolate = false;             ///< run and the shell isolate their commands; written only when true

  /// True when an API key is set.
  [[nodiscard]] bool HasAuth() const { return !APIKey.empty(); }

  /// A non-empty --api-key value replaces the API key; an empty one changes nothing.
  void ApplyFlag(std::string_view apiKey) {
    if (!apiKey.empty()) APIKey = apiKey;
  }

  bool operator==(const Config&) const = default;
};

/// The built-in defaults.
Config Default();

/// The settings as the program uses them: the file with fallbacks for empty
/// values, then TARNWICK_API_KEY and TARNWICK_API_URL. A missing file gives
/// the defaults, untouched by the environment.
Result<Config> Load();

/// Replaces config.toml with the record. The old file stays whole until the
/// new one is complete and keeps its permission bits (0600 for a new file).
Status Save(const Config& config);

}  // namespace tarnwick::config
