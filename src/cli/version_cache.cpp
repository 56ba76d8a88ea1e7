#include "cli/version_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "api/json_codec.h"
#include "common/unique_fd.h"
#include "config/directory.h"
#include "config/file_io.h"

namespace tarnwick::cli {
namespace {

std::filesystem::path temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

std::optional<std::string> readOwnRegularFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Status writeAll(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(config::pathError("write", path, errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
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
  if (!in.status()) return std::nullopt;
  return entry;
}

bool isFresh(const versionCache& entry, std::int64_t now) {
  return now - entry.CheckedAt < kVersionCacheSeconds;
}

std::filesystem::path versionCacheFile() {
  if (Result<std::filesystem::path> dir = config::Dir()) return *dir / "version-check.json";
  return temporaryDirectory() / "tarnwick-version-cache.json";
}

std::optional<versionCache> readVersionCache(const std::filesystem::path& path) {
  std::optional<std::string> text = readOwnRegularFile(path);
  if (!text) return std::nullopt;
  return decodeVersionCache(*text);
}

Status writeVersionCache(const std::filesystem::path& path, const versionCache& entry) {
  std::string tempPath = path.string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
  if (fd.get() < 0) return fail(config::pathError("create", tempPath, errno));
  Status written = writeAll(fd.get(), encodeVersionCache(entry), tempPath);
  if (written && ::fchmod(fd.get(), 0600) != 0) written = fail(config::pathError("chmod", tempPath, errno));
  if (fd.reset() != 0 && written) written = fail(config::pathError("close", tempPath, errno));
  // rename() replaces a link at the path itself, never the file it points to.
  if (written && ::rename(tempPath.c_str(), path.c_str()) != 0) {
    written = fail(config::pathError("rename", path, errno));
  }
  if (!written) ::unlink(tempPath.c_str());
  return written;
}

Result<versionCache> getCachedOrFetchVersion(const config::Config& config, const EpochClock& now,
                                             api::ClientLimits limits) {
  const std::filesystem::path path = versionCacheFile();
  if (std::optional<versionCache> cached = readVersionCache(path); cached && isFresh(*cached, now())) {
    return *cached;
  }
  const api::Client client = api::New(config.APIURL, "", limits);
  Result<api::VersionResponse> answer = client.GetVersion();
  if (!answer) return fail(answer.error());
  versionCache entry{answer->Latest, answer->MinRequired, answer->ChangelogURL, now()};
  (void)writeVersionCache(path, entry);  // a cache that cannot be written only costs a later call
  return entry;
}

}  // namespace tarnwick::cli
