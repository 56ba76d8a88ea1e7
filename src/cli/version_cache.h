#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "common/error.h"
#include "config/config.h"

namespace tarnwick::cli {

/// The service's last version answer, as kept in the version cache file.
struct versionCache {
  std::string Latest;
  std::string MinRequired;  ///< empty: no minimum
  std::string ChangelogURL;
  std::int64_t CheckedAt = 0;  ///< seconds since the Unix epoch

  bool operator==(const versionCache&) const = default;
};

/// An entry stays fresh for this long after CheckedAt.
inline constexpr std::int64_t kVersionCacheSeconds = 30 * 60;

/// The current time in whole seconds since the Unix epoch.
using EpochClock = std::function<std::int64_t()>;
/// The system clock.
std::int64_t systemEpochSeconds();

/// One compact JSON object: latest, min_required, changelog_url, checked_at.
std::string encodeVersionCache(const versionCache& entry);
/// The entry in a cache file's text, or nullopt when it does not parse.
std::optional<versionCache> decodeVersionCache(std::string_view text);

/// True while less than 30 minutes have passed since CheckedAt; an entry
/// dated in the future is fresh too.
bool isFresh(const versionCache& entry, std::int64_t now);

/// The configuration directory's "version-check.json", or when that directory
/// is unavailable "tarnwick-version-cache.json" in $TMPDIR (else /tmp).
std::filesystem::path versionCacheFile();

/// The fresh cached answer, or the service's answer (then cached). A service
/// failure comes back as the error and leaves the cache as it was.
Result<versionCache> getCachedOrFetchVersion(const config::Config& config, const EpochClock& now = systemEpochSeconds,
                                             api::ClientLimits limits = {});

/// The cache file's entry, never through a symbolic link and only from a
/// regular file this user owns; nullopt otherwise.
std::optional<versionCache> readVersionCache(const std::filesystem::path& path);

/// Replaces the cache file with an exclusively created temporary file (mode
/// 0600) renamed into place, so a link planted at the path is replaced, never
/// followed.
Status writeVersionCache(const std::filesystem::path& path, const versionCache& entry);

}  // namespace tarnwick::cli
