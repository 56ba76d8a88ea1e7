/*
 * After a session could not be ended, prints the locally measured duration and traffic and points
 * to `tarnwick status`.
 */
#include "cli/unended_session.h"

#include <algorithm>

#include "display/display.h"
#include "display/format.h"

namespace tarnwick::cli {

void reportUnendedSession(std::chrono::system_clock::time_point start, std::int64_t bytesUsed) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - start);
  // A start time later than now (clock change) is shown as zero duration instead of a negative
  // one.
  display::Info("Measured locally: {} · {} (the service bills its own figures).",
                display::FormatDuration(std::max<std::int64_t>(0, elapsed.count())),
                display::FormatBytes(bytesUsed));
  display::Info("Check the session later with `tarnwick status`.");
}

}  // namespace tarnwick::cli
