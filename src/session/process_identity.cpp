#include "session/process_identity.h"

#include <fmt/format.h>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <fstream>
#include <sstream>
#include <string_view>

namespace tarnwick::session {

#if defined(__APPLE__)

std::optional<std::string> processStartIdentity(pid_t pid) {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  kinfo_proc info{};
  size_t size = sizeof info;
  if (sysctl(query, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  const timeval& started = info.kp_proc.p_starttime;
  return fmt::format("{}.{:06}", static_cast<long long>(started.tv_sec), static_cast<long long>(started.tv_usec));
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
