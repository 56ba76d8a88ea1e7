#pragma once

#include <string>
#include <string_view>

#include "cli/command_tree.h"

namespace tarnwick::cli {

/// The manual page tarnwick(1) in roff (man macros), made from tree: every visible command
/// with its use line, help texts, examples and flags, the flags every command accepts, the
/// completion scripts, the exit statuses, the environment variables and the files.
std::string manualPage(const CommandTree& tree, std::string_view version);

/// Registers the hidden `man-page` command, which prints manualPage() on standard output
/// (the build installs its output as tarnwick.1).
void addManualCommand(CommandTree& tree);

}  // namespace tarnwick::cli
