/*
 * POSIX helpers for reading and replacing configuration files. Both readers use readAll, which
 * loops until end of file. writeFileAtomic resolves the target and its permission bits, then
 * creates a unique temporary file beside it. It writes the data, syncs it, closes it and renames
 * it over the target. Finally it syncs the directory. TempFileGuard unlinks the temporary file on
 * every early return, and pathError builds every error text.
 */
#include "config/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.h"

namespace tarnwick::config {
namespace {

// Removes the temporary file unless the rename consumed it.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    // An early return after mkostemp reaches this destructor, so no temporary file is left beside
    // the target.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Called after the rename, when the temporary name already is the target; unlinking it then
  // would delete the new file.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

Result<std::string> readAll(int fd, const std::filesystem::path& path) {
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(pathError("read", path, errno));
    // A zero-byte read is end of file. An empty file yields an empty string, not a failure.
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

// The file a path names once symbolic links are followed; the path itself
// when it does not exist yet.
std::filesystem::path resolveTarget(const std::filesystem::path& path) {
  std::error_code ec;
  // is_symlink reports false, with an error code, for a missing path. A path that does not exist
  // yet is written as named.
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

Result<mode_t> modeFor(const std::filesystem::path& path, const ReplaceRule& rule) {
  if (!rule.keepExistingMode) return rule.mode;
  struct stat st {};
  // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, and drops
  // the file-type bits.
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  if (errno == ENOENT) return rule.mode;
  return fail(pathError("stat", path, errno));
}

void syncDirectory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the rename is already done
}

}  // namespace

Error pathError(std::string_view op, const std::filesystem::path& path, int err) {
  std::string reason = std::strerror(err);
  // Example: "No such file or directory" becomes "no such file or directory", matching the other
  // error texts.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(std::string(op) + " " + path.string() + ": " + reason,
               std::error_code(err, std::generic_category()));
}

Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file counts as success with an empty optional. Any other open error is returned as
    // a failure.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(pathError("open", path, errno));
  }
  Result<std::string> content = readAll(fd.get(), path);
  if (!content) return fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

std::optional<std::string> readOwnRegularFile(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the final component is a symbolic link. O_NONBLOCK keeps a
  // FIFO from blocking the open before fstat rejects it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  Result<std::string> content = readAll(fd.get(), path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

Status writeAll(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(pathError("write", path, errno));
    // A short write removes only what was written, and the loop sends the rest.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view content, ReplaceRule rule) {
  // Without following, rename() replaces a link at the path itself.
  const std::filesystem::path target = rule.followLinks ? resolveTarget(path) : path;
  auto mode = modeFor(target, rule);
  if (!mode) return fail(mode.error());

  // Creating the temporary file in the target's own directory keeps the rename within one
  // filesystem. mkostemp replaces the XXXXXX in place inside tempPath.
  std::string tempPath = target.string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(pathError("create", tempPath, errno));
  TempFileGuard guard(tempPath);

  // The bits are set explicitly on the descriptor rather than left to whatever mode mkostemp
  // created the file with.
  if (::fchmod(fd.get(), *mode) != 0) return fail(pathError("chmod", tempPath, errno));
  if (auto written = writeAll(fd.get(), content, tempPath); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(pathError("sync", tempPath, errno));
  // The close result is checked before the rename, so a file whose last write-back failed never
  // replaces the target.
  if (fd.reset() != 0) return fail(pathError("close", tempPath, errno));
  if (::rename(tempPath.c_str(), target.c_str()) != 0) return fail(pathError("rename", target, errno));
  guard.release();
  // A bare file name has an empty parent, so the current directory is synced instead.
  syncDirectory(target.parent_path().empty() ? "." : target.parent_path());
  return {};
}

}  // namespace tarnwick::config
