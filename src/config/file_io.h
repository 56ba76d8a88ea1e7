#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tarnwick::config {

/// "op path: reason" for a failed system call, with errno kept as the code.
Error pathError(std::string_view op, const std::filesystem::path& path, int err);

/// The whole content of a file, or nullopt when it does not exist.
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path);

/// The whole content of a regular file owned by this user, read without following
/// a symbolic link; nullopt for anything else, or when it cannot be read.
std::optional<std::string> readOwnRegularFile(const std::filesystem::path& path);

/// Writes all of `content` to `fd`; `path` names it in the error.
Status writeAll(int fd, std::string_view content, const std::filesystem::path& path);

/// How `writeFileAtomic` treats the file it replaces.
struct ReplaceRule {
  /// The new file's permission bits, or only those of a file that did not exist yet
  /// when `keepExistingMode` is set.
  mode_t mode = 0600;
  bool keepExistingMode = true;
  /// Replace the file a symbolic link points to, rather than the link itself.
  bool followLinks = true;
};

/// Replaces a file without ever leaving it half-written: writes a temporary file
/// beside it, syncs it and renames it over the old one, with the bits and link
/// handling of `rule`.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view content, ReplaceRule rule);

}  // namespace tarnwick::config
