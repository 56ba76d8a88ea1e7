/*
 * Keeps the service's latest-version answer in a small JSON file so that the check hits the
 * network at most once per freshness window. getCachedOrFetchVersion reads the file, uses it when
 * fresh, and otherwise asks the service behind a spinner. It then writes the new entry back. Reads
 * refuse links and files owned by others, and writes go through an atomic replace with mode 0600.
 */
#include "cli/version_cache.h"

#include <cstdlib>

#include "api/json_codec.h"
#include "config/directory.h"
#include "config/file_io.h"
#include "display/spinner.h"

namespace tarnwick::cli {
namespace {

std::filesystem::path temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  return (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

}  // namespace

std::int64_t systemEpochSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string encodeVersionCache(const versionCache& entry) {
  api::Json json = api::Json::object();
  json["latest"] = entry.Latest;
  json["min_required"] = entry.MinRequired;
  json["changelog_url"] = entry.ChangelogURL;
  json["checked_at"] = entry.CheckedAt;
  // Invalid UTF-8 in a field is replaced rather than making the dump fail.
  return json.dump(-1, ' ', false, api::Json::error_handler_t::replace);
}

std::optional<versionCache> decodeVersionCache(std::string_view text) {
  Result<api::Json> parsed = api::parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  versionCache entry;
  api::ObjectReader in(*parsed);
  in.read("latest", entry.Latest);
  in.read("min_required", entry.MinRequired);
  in.read("changelog_url", entry.ChangelogURL);
  in.read("checked_at", entry.CheckedAt);
  // A field of the wrong type rejects the whole entry, so a damaged file just causes a fresh
  // request.
  if (!in.status()) return std::nullopt;
  return entry;
}

// Freshness is tested as CheckedAt > now - kVersionCacheSeconds. With now = 10000, CheckedAt 8201
// is fresh and 8200 (exactly 30 minutes) is not.
bool isFresh(const versionCache& entry, std::int64_t now) {
  // now - CheckedAt would overflow for a date far off in a damaged file.
  return entry.CheckedAt > now - kVersionCacheSeconds;
}

std::filesystem::path versionCacheFile() {
  if (Result<std::filesystem::path> dir = config::Dir()) return *dir / "version-check.json";
  return temporaryDirectory() / "tarnwick-version-cache.json";
}

std::optional<versionCache> readVersionCache(const std::filesystem::path& path) {
  std::optional<std::string> text = config::readOwnRegularFile(path);
  if (!text) return std::nullopt;
  return decodeVersionCache(*text);
}

Status writeVersionCache(const std::filesystem::path& path, const versionCache& entry) {
  return config::writeFileAtomic(path, encodeVersionCache(entry),
                                 {.mode = 0600, .keepExistingMode = false, .followLinks = false});
}

Result<versionCache> getCachedOrFetchVersion(const config::Config& config, const EpochClock& now,
                                             api::ClientLimits limits) {
  const std::filesystem::path path = versionCacheFile();
  // A missing, unreadable or stale entry all fall through to the service request.
  if (std::optional<versionCache> cached = readVersionCache(path); cached && isFresh(*cached, now())) {
    return *cached;
  }
  // The request carries an empty API key, so the check works without logging in.
  const api::Client client = api::New(config.APIURL, "", limits);
  Result<api::VersionResponse> answer =
      display::whileWaiting("Checking for updates", [&] { return client.GetVersion(); });
  if (!answer) return fail(answer.error());
  // now() is called again, so CheckedAt records when the answer arrived.
  versionCache entry{answer->Latest, answer->MinRequired, answer->ChangelogURL, now()};
  (void)writeVersionCache(path, entry);  // a cache that cannot be written only costs a later call
  return entry;
}

}  // namespace tarnwick::cli
