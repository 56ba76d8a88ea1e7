/*
 * Implements the version gate that runs before commands. It skips a fixed set of informational
 * commands, loads the config, and compares this build's version with the cached or fetched service
 * answer. Below the minimum it prints a refusal with update hints and fails. Below the latest it
 * only warns.
 */
#include "cli/version_check.h"

#include <CLI/CLI.hpp>

#include "build_info.h"
#include "cli/load_config.h"
#include "cli/persistent_flags.h"
#include "cli/version.h"
#include "display/display.h"

namespace tarnwick::cli {

std::string updateCommandFor(std::string_view installMethod) {
  // Any install method not matched here gets the generic release-page hint.
  if (installMethod == "npm") return "npm update -g tarnwick";
  if (installMethod == "brew") return "brew upgrade tarnwick";
  if (installMethod == "direct") return "Download the latest release from " + std::string(kReleasePageURL);
  return "Visit " + std::string(kReleasePageURL);
}

std::string UpdateCommand() {
  return updateCommandFor(build::kInstallMethod);
}

bool checkVersionAs(const config::Config& config, const VersionCheckInputs& inputs) {
  const std::string& v = inputs.version;
  // Skipped and development builds return before any file read or request.
  if (inputs.skip || v == "dev") return true;
  Result<versionCache> answer = getCachedOrFetchVersion(config, inputs.now, inputs.limits);
  // When no answer can be obtained, the command is allowed to run rather than blocked.
  if (!answer) return true;

  // The minimum is checked first, so an unsupported version gets only the refusal and never the
  // update warning.
  if (!answer->MinRequired.empty() && compareVersions(v, answer->MinRequired) == -1) {
    display::Error("This version ({}) is no longer supported. Minimum required: {}", v, answer->MinRequired);
    std::string hint = "  Update: " + UpdateCommand() + "\n";
    if (!answer->ChangelogURL.empty()) hint += "  Changelog: " + answer->ChangelogURL + "\n";
    display::writeLines(hint);
    return false;
  }
  // Being behind the latest version only warns; the command still runs.
  if (!answer->Latest.empty() && compareVersions(v, answer->Latest) == -1) {
    display::Warn("Update available: {} (you have {}). Run: {}", answer->Latest, v, UpdateCommand());
  }
  return true;
}

bool checkVersion(const config::Config& config) {
  return checkVersionAs(config, {.version = Version(), .skip = persistentFlags().skipVersionCheck});
}

Status rootPreRun(const CLI::App& command) {
  const std::string& name = command.get_name();
  // These commands pass without loading config or contacting the service.
  if (name == "help" || name == "completion" || name == "man-page" || name == "version") return {};
  Result<config::Config> config = loadConfig();
  // A config error is left for the command to report, so it is not printed twice.
  if (!config) return {};  // the command meets the same error itself
  if (!checkVersion(*config)) return fail("version too old");
  return {};
}

}  // namespace tarnwick::cli
