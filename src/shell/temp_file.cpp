/*
 * Creates temporary files and directories and hands each one to a TempPath, whose destructor
 * removes it recursively. Writing goes through writeAll, which retries after EINTR and after
 * partial writes. fillAndClose then reports a failed fchmod or close as well, so a file counts as
 * written only when every step succeeded. Each error carries the errno message and a
 * generic-category code.
 */
#include "shell/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/unique_fd.h"

namespace tarnwick::shell {
namespace {

Error systemError(const std::string& what, int error) {
  return Error(what + ": " + std::generic_category().message(error),
               std::error_code(error, std::generic_category()));
}

Status writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write is retried. A partial write drops what was sent: writing 10 bytes that
    // returns 4 loops again with the remaining 6.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("write", errno));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes, then closes reporting a failure of either, so that a short file never counts as written.
Status fillAndClose(UniqueFd& fd, std::string_view text, bool executable) {
  if (Status written = writeAll(fd.get(), text); !written) return written;
  // S_IRWXU gives the owner alone read, write and execute. It is set after the text is in place.
  if (executable && ::fchmod(fd.get(), S_IRWXU) != 0) return fail(systemError("chmod", errno));
  // A nonzero result from reset is reported as a close failure, with errno.
  if (fd.reset() != 0) return fail(systemError("close", errno));
  return {};
}

}  // namespace

TempPath::~TempPath() {
  // A moved-from TempPath has an empty path and removes nothing. Removal errors are ignored.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<TempPath> makeTempDirectory(const std::string& dir, std::string_view prefix) {
  // mkdtemp rewrites the six X's in place, so name becomes the real path.
  std::string name = dir + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return fail(systemError(name, errno));
  return TempPath(std::move(name));
}

Result<TempPath> makeTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix,
                              std::string_view text, bool executable) {
  std::string name = dir + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
  // mkstemps creates with O_EXCL and mode 0600.
  UniqueFd fd(::mkstemps(name.data(), static_cast<int>(suffix.size())));
  if (fd.get() < 0) return fail(systemError(name, errno));
  // The TempPath is owned before filling, so a failed write removes the partial file when the
  // early return drops it.
  TempPath file(std::move(name));
  if (Status filled = fillAndClose(fd, text, executable); !filled) return fail(filled.error());
  return file;
}

Status writeNewFile(const std::string& path, std::string_view text, mode_t mode) {
  // O_EXCL together with O_NOFOLLOW makes any existing file or symbolic link at path fail the open
  // instead of being written.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return fail(systemError(path, errno));
  return fillAndClose(fd, text, false);
}

}  // namespace tarnwick::shell
