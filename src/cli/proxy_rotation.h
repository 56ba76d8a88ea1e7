#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "api/client.h"
#include "common/error.h"
#include "common/stop_token.h"
#include "session/session.h"

namespace tarnwick::cli {

/// What one rotation of a headless proxy came to.
enum class RotationOutcome {
  Rotated,         ///< a new exit IP on the same local port
  NoOtherIPs,      ///< the service has no other exit IP there; the route is unchanged
  SessionExpired,  ///< the service no longer knows the session
  Failed,          ///< the service could not rotate; the route is unchanged
  NoExitIP,        ///< rotated, but the new route showed no exit IP
  Busy,            ///< another rotation was under way; nothing was done
  NoSuchRoute,     ///< no route of that name is open (or the name is not a route name)
};

/// A rotation's outcome with the route before and after it.
struct RotationReport {
  RotationOutcome outcome = RotationOutcome::Failed;
  std::string oldSessionID;
  std::string oldExitIP;
  std::string sessionID;  ///< after the rotation (the old one when nothing changed)
  std::string exitIP;
  std::string message;  ///< the service's own words, for NoOtherIPs

  bool operator==(const RotationReport&) const = default;
};

/// One JSON object on one line, as the proxy sends it to `proxy rotate`.
std::string encodeRotationReport(const RotationReport& report);
Result<RotationReport> decodeRotationReport(std::string_view line);

/// Rotates a headless proxy's session in place, one rotation at a time: a new exit IP of
/// the same country, city and IP type, with the local port, meter and budget kept.
class ProxyRotator {
 public:
  /// `options` go to the service with every rotation; `exitIPWait` bounds the look for
  /// the new exit IP when the service sends none.
  ProxyRotator(session::Session& session, api::Client client, api::RotateOptions options,
               std::chrono::milliseconds exitIPWait);

  /// One rotation; Busy at once when another runs. Safe from any thread.
  RotationReport rotate();
  /// Gives up the exit-IP wait of a rotation under way; later rotations give up at once.
  void stop() { stop_.request_stop(); }

 private:
  RotationReport rotateLocked();

  session::Session& session_;
  const api::Client client_;
  const api::RotateOptions options_;
  const std::chrono::milliseconds exitIPWait_;
  std::mutex rotating_;  // held for a whole rotation: the session's id and gateway are its own meanwhile
  StopSource stop_;
};

}  // namespace tarnwick::cli
