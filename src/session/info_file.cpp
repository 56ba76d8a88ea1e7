// The session's own registry file.
#include <unistd.h>

#include "config/directory.h"
#include "config/file_io.h"
#include "session/info.h"
#include "session/process_identity.h"
#include "session/session.h"

namespace tarnwick::session {

std::string Session::sessionFileName() const {
  return sessionFileNameFor(static_cast<int>(::getpid()));
}

Status Session::writeInfoFile() const {
  if (!Registered) return {};
  Result<std::filesystem::path> dir = config::Dir();
  if (!dir) return fail(dir.error());
  Info info;
  info.PID = static_cast<int>(::getpid());
  info.SessionID = ID;
  info.Country = Country;
  info.City = City;
  info.Type = Type;
  info.ExitIP = GetExitIP();
  info.Port = Port;
  info.StartTime = formatStartTime(StartTime);
  info.Mode = Mode;
  info.Isolated = Isolated;
  info.ProcStart = processStartIdentity(::getpid()).value_or("");
  // Written whole and renamed into place, so a listing never reads half a file (and deletes it).
  return config::writeFileAtomic(*dir / sessionFileName(), encodeInfo(info), {.mode = 0600});
}

void Session::removeInfoFile() const {
  if (!Registered) return;
  Result<std::filesystem::path> dir = config::Dir();
  if (!dir) return;
  std::error_code ignored;
  std::filesystem::remove(*dir / sessionFileName(), ignored);
}

}  // namespace tarnwick::session
