/*
 * Sets the client version for API calls, builds the command tree, runs the arguments and prints
 * any error no command has already reported. isHandledError makes that call from the error's shown
 * mark or its exact text.
 */
#include "cli/execute.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "api/client_version.h"
#include "cli/command_tree.h"
#include "cli/root.h"
#include "cli/version.h"
#include "display/display.h"

namespace tarnwick::cli {
namespace {

// Each text is compared whole, so an error whose text adds any detail to one of these is still
// printed.
constexpr std::array<std::string_view, 11> kHandledErrors = {
    "not authenticated", "nested session",   "api-key not supported in interactive mode",
    "version too old",   "country required", "proxy already running",
    "email required",    "code required",    "proxy sessions not stopped",
    "no proxy chosen",   "rotation failed",
};

}  // namespace

bool isHandledError(const Error& error) {
  if (error.wasShown()) return true;
  return std::find(kHandledErrors.begin(), kHandledErrors.end(), error.text()) != kHandledErrors.end();
}

Status reportUnhandled(Status result) {
  if (!result && !isHandledError(result.error())) display::Error("{}", result.error().text());
  return result;
}

Status Execute(const std::vector<std::string>& args) {
  api::SetClientVersion(Version());
  const std::unique_ptr<CommandTree> tree = buildCommandTree();
  return reportUnhandled(tree->run(args));
}

}  // namespace tarnwick::cli
