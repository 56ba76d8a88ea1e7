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
  std::lock_guard lock(infoMu_);
  return writeInfoFileLocked();
}

void Session::RecordRoutes(const std::function<std::vector<InfoRoute>()>& current) {
  if (!Registered) return;
  std::lock_guard lock(infoMu_);
  routes_ = current();
  (void)writeInfoFileLocked();
}

Status Session::writeInfoFileLocked() const {
  // Once stopping, the file is gone or going: a late rewrite would bring it back.
  if (stopped_.load()) return {};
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
  info.Routes = routes_;
  info.ProcStart = processStartIdentity(::getpid()).value_or("");
  // Written whole and renamed into place, so a listing never reads half a file (and deletes it).
  return config::writeFileAtomic(*dir / sessionFileName(), encodeInfo(info), {.mode = 0600});
}

void Session::removeInfoFile() const {
  if (!Registered) return;
  std::lock_guard lock(infoMu_);
  Result<std::filesystem::path> dir = config::Dir();
  if (!dir) return;
  std::error_code ignored;
  std::filesystem::remove(*dir / sessionFileName(), ignored);
}

}  // namespace tarnwick::session
