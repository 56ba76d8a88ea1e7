/*
 * Locates the configuration directory and creates it on demand. Dir uses $TARNWICK_HOME when it is
 * set; otherwise it picks a home-directory name by calling IsLocalMode, which reads a marker file.
 * created() then makes each missing component with mode 0700, and Path appends config.toml.
 * Nothing is cached, so every call reads the environment and marker again and retries the mkdir
 * calls.
 */
#include "config/directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/file_io.h"

namespace tarnwick::config {
namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  // getenv returns null for an unset variable. Unset and empty both become "", so callers treat
  // them alike.
  return value ? value : "";
}

Result<std::filesystem::path> homeDir() {
  std::string home = envValue("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return std::filesystem::path(home);
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Example: "  local\n" trims to "local". All white space gives an empty view.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Creates the directory and its missing parents with permission 0700 (less the umask).
Status makeDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // The root ("/") is skipped because mkdir on it would fail with EEXIST.
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    // EEXIST on a path that is not a directory is reported as ENOTDIR. For example, a regular file
    // at ~/.tarnwick gives "mkdir …: not a directory".
    if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // already there
    return fail(pathError("mkdir", partial, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

Result<std::filesystem::path> created(std::filesystem::path dir) {
  if (auto made = makeDirectories(dir); !made)
    return fail(made.error().wrap("cannot create config directory"));
  return dir;
}

}  // namespace

bool IsLocalMode() {
  if (!envValue("TARNWICK_HOME").empty()) return false;
  auto home = homeDir();
  if (!home) return false;
  auto marker = readFileIfExists(*home / ".tarnwick-mode");
  // A missing or unreadable marker means not local mode. Read errors are dropped here rather than
  // returned.
  if (!marker || !marker->has_value()) return false;
  return trimSpace(**marker) == "local";
}

Result<std::filesystem::path> Dir() {
  if (std::string custom = envValue("TARNWICK_HOME"); !custom.empty()) return created(custom);
  auto home = homeDir();
  if (!home) return fail(home.error().wrap("cannot find home directory"));
  return created(*home / (IsLocalMode() ? ".tarnwick-local" : ".tarnwick"));
}

Result<std::filesystem::path> Path() {
  auto dir = Dir();
  if (!dir) return dir;
  return *dir / "config.toml";
}

}  // namespace tarnwick::config
