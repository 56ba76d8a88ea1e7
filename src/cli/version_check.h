#pragma once

#include <string>
#include <string_view>

#include "cli/version_cache.h"
#include "common/error.h"
#include "config/config.h"

namespace CLI {
class App;
}  // namespace CLI

namespace tarnwick::cli {

/// Where releases are published; the update hint of builds not installed by a package manager.
inline constexpr std::string_view kReleasePageURL = "https://github.com/tarnwick/tarnwick/releases/latest";

/// The version gate: runs before every command (the root command and `proxy stop`
/// included), given the command about to run, and fails with "version too old" when
/// the service no longer accepts this version. Commands named "help", "completion" or
/// "version" pass at once.
Status rootPreRun(const CLI::App& command);

/// How to update a build installed the given way ("npm", "brew", "direct", other).
std::string updateCommandFor(std::string_view installMethod);

/// updateCommandFor() this build's install method.
std::string UpdateCommand();

/// What checkVersionAs() decides with.
struct VersionCheckInputs {
  std::string version{};  ///< this program's version; "dev" is never checked
  bool skip = false;      ///< --skip-version-check
  EpochClock now = systemEpochSeconds;
  api::ClientLimits limits{};
};

/// Prints the refusal or the update warning; false only when the version is
/// below the service's minimum. Skipped checks, development builds and every
/// failure to learn the service's answer let the command run.
bool checkVersionAs(const config::Config& config, const VersionCheckInputs& inputs);

/// checkVersionAs() with Version() and the --skip-version-check flag.
bool checkVersion(const config::Config& config);

}  // namespace tarnwick::cli
