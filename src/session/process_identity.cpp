#include "session/process_identity.h"

#include <fmt/format.h>

#if defined(__APPLE__)
#include <libproc.h>
#endif

#include <fstream>
#include <sstream>
#include <string_view>

namespace tarnwick::session {

#if defined(__APPLE__)

// macOS: the start time libproc reports, to the microsecond since the epoch, so
// unique across reboots too.
std::optional<std::string> processStartIdentity(pid_t pid) {
  proc_bsdinfo info{};
  if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info)) {
    return std::nullopt;
  }
  return fmt::format("{}.{:06}", info.pbi_start_tvsec, info.pbi_start_tvusec);
}

#else

namespace {

std::optional<std::string> firstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace

// Linux fallback: field 22 of /proc/<pid>/stat is the start time in clock
// ticks since boot; the boot id makes it unique across reboots.
std::optional<std::string> processStartIdentity(pid_t pid) {
  auto stat = firstLine(fmt::format("/proc/{}/stat", pid).c_str());
  if (!stat) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold spaces or ')'.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return std::nullopt;
  }
  if (field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  auto boot = firstLine("/proc/sys/kernel/random/boot_id");
  return boot ? *boot + "/" + field : field;
}

#endif

}  // namespace tarnwick::session
