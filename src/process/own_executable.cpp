/*
 * Finds the absolute path of the running executable. A platform-specific path comes first, then
 * realpath resolves its links and relative parts. Any failure becomes an Error carrying the errno
 * and its message.
 */
#include "process/own_executable.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tarnwick::process {
namespace {

Error systemError(int error) {
  return Error("cannot find own executable: " + std::generic_category().message(error),
               std::error_code(error, std::generic_category()));
}

#if defined(__APPLE__)
Result<std::string> unresolvedPath() {
  std::uint32_t size = 0;
  // This first call passes no buffer and only stores the needed size in size.
  _NSGetExecutablePath(nullptr, &size);
  // The extra byte keeps the copied path terminated.
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail(systemError(ENAMETOOLONG));
  return std::string(buffer.data());
}
#else
// Linux fallback: the kernel's link to the running executable.
Result<std::string> unresolvedPath() {
  return std::string("/proc/self/exe");
}
#endif

}  // namespace

Result<std::string> ownExecutablePath() {
  Result<std::string> path = unresolvedPath();
  if (!path) return path;
  char resolved[PATH_MAX];
  if (::realpath(path->c_str(), resolved) == nullptr) return fail(systemError(errno));
  return std::string(resolved);
}

}  // namespace tarnwick::process
