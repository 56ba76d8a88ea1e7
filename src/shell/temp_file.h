#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace tarnwick::shell {

/// A file or directory this program made in the temporary directory, removed (a
/// directory with everything in it) when its owner goes away.
class TempPath {
 public:
  explicit TempPath(std::string path) : path_(std::move(path)) {}
  TempPath(TempPath&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempPath& operator=(TempPath&&) = delete;
  TempPath(const TempPath&) = delete;
  ~TempPath();

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The temporary directory: $TMPDIR, else /tmp.
std::string tempDirectory();

/// A new directory of the owner alone: `prefix` followed by a random suffix, in `dir`.
Result<TempPath> makeTempDirectory(const std::string& dir, std::string_view prefix);

/// A new file of the owner alone holding `text`, named `prefix`, a random suffix and
/// `suffix`, in `dir`. It is created exclusively: an existing file or link of that name
/// is never opened. With `executable`, it is made executable once written.
Result<TempPath> makeTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix,
                              std::string_view text, bool executable = false);

/// Creates `path` exclusively with `mode` (less the umask) and writes `text` into it.
Status writeNewFile(const std::string& path, std::string_view text, mode_t mode);

}  // namespace tarnwick::shell
