/*
 * Loads and saves the user's settings file. `Load` starts from defaults and decodes the file over
 * them. It then refills empty values and lets two environment variables override. `Save` encodes
 * the record and replaces the file atomically.
 */
#include "config/config.h"

#include <cstdlib>

#include "config/config_file.h"
#include "config/file_io.h"

namespace tarnwick::config {
namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void applyFallbacks(Config& config) {
  if (config.DefaultPort == 0) config.DefaultPort = kDefaultPort;
  if (config.DefaultType.empty()) config.DefaultType = "residential";
  if (config.DefaultProtocol.empty()) config.DefaultProtocol = "http";
  if (config.APIURL.empty()) config.APIURL = kDefaultAPIURL;
  if (config.LogLevel.empty()) config.LogLevel = "info";
}

void applyEnvironment(Config& config) {
  // An empty variable counts as unset, so the environment can never blank a key from the file.
  if (std::string key = envValue("TARNWICK_API_KEY"); !key.empty()) config.APIKey = std::move(key);
  if (std::string url = envValue("TARNWICK_API_URL"); !url.empty()) config.APIURL = std::move(url);
}

}  // namespace

Config Default() {
  return Config{};
}

Result<Config> Load() {
  Config config = Default();
  auto path = Path();
  if (!path) return fail(path.error());

  auto content = readFileIfExists(*path);
  if (!content) return fail(content.error().wrap("cannot read config"));
  if (!content->has_value()) return config;  // no file: defaults, environment ignored

  if (auto decoded = decodeConfig(**content, config); !decoded) {
    return fail(decoded.error().wrap("cannot parse config"));
  }
  // Runs after decoding because the file may leave a field empty or the port zero. A port of 0
  // becomes 41900.
  applyFallbacks(config);
  // Applied last, so a set TARNWICK_API_URL beats both the file and the default.
  applyEnvironment(config);
  return config;
}

Status Save(const Config& config) {
  auto path = Path();
  if (!path) return fail(path.error());
  auto text = encodeConfig(config);
  if (!text) return fail(text.error().wrap("cannot encode config"));
  // A file that holds the key is the owner's alone, whatever bits it had before.
  const ReplaceRule rule{.mode = 0600, .keepExistingMode = !config.HasAuth()};
  // A write failure leaves the old file in place, and the error names the config write.
  if (auto written = writeFileAtomic(*path, *text, rule); !written) {
    return fail(written.error().wrap("cannot write config"));
  }
  return {};
}

}  // namespace tarnwick::config
