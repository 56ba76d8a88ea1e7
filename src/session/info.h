#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"

namespace tarnwick::session {

/// A route the process serves beside its session, for a name its clients gave.
struct InfoRoute {
  std::string Name;       ///< the route's name ("country-de-session-a1")
  std::string SessionID;  ///< its current session
  bool operator==(const InfoRoute&) const = default;
};

/// One registry file: a live session held by some process on this machine.
struct Info {
  int PID = 0;
  std::string SessionID;
  std::string Country;
  std::string City;  ///< "" when none
  std::string Type;
  std::string ExitIP;  ///< as known when the file was written; may be ""
  int Port = 0;
  std::string StartTime;  ///< RFC 3339, whole seconds, local offset or "Z"
  std::string Mode;       ///< "proxy", "run" or "" (written without the key)
  /// Identifies the writing process beyond its pid (see processStartIdentity);
  /// "" in files of older writers.
  std::string ProcStart;
  /// The session's commands run in an isolated network (written only when true).
  bool Isolated = false;
  /// The routes open beside the session (written only when there are some).
  std::vector<InfoRoute> Routes;
  /// The registry file the record was read from; not part of the file itself.
  std::string File;

  bool operator==(const Info&) const = default;
};

/// The file's bytes: a JSON object with two-space indentation, keys in
/// field order ("mode", "proc_start" and "routes" left out when empty, "isolated" when false), no
/// final newline.
std::string encodeInfo(const Info& info);
/// Reads a file's bytes; fails on anything but a JSON object with well-typed
/// keys and a positive pid. Keys it does not know are passed over.
Result<Info> parseInfo(std::string_view text);

/// "2025-03-04T10:20:30+01:00" in the local zone, "Z" for a zero offset.
std::string formatStartTime(std::chrono::system_clock::time_point time);

/// "session-<pid>.json".
std::string sessionFileNameFor(int pid);
/// "proxy-<pid>.sock": where the headless proxy with that pid takes rotation requests.
std::string rotateSocketNameFor(int pid);

/// True when the process the record names is alive and, when the record
/// carries an identity, is still the process that wrote it. Call it right
/// before signalling a pid read from a file.
bool isSameProcess(const Info& info);

/// The records of live sessions in the configuration directory: every
/// "session-*.json" in byte order of the names, then a legacy "session.json".
/// Unreadable files are skipped and left; unparsable ones and those of
/// processes that are gone (or whose pid now belongs to another process) are
/// deleted, the latter with the rotation socket such a process may have left.
Result<std::vector<Info>> LoadActiveSessions();

}  // namespace tarnwick::session
