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

/// Replaces a file without ever leaving it half-written: writes a temporary file
/// beside it, syncs it and renames it over the old one. The new file gets the old
/// one's permission bits, or `newFileMode` when there was none. A symbolic link
/// is followed, so the file it points to is the one replaced.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t newFileMode);

}  // namespace tarnwick::config
