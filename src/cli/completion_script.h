#pragma once

#include <string>
#include <string_view>

#include "cli/command_tree.h"

namespace tarnwick::cli {

/// A completion script for shell ("bash", "zsh" or "fish") that completes the visible
/// commands and the flags of each command of tree; empty for any other shell.
std::string completionScript(const CommandTree& tree, std::string_view shell);

}  // namespace tarnwick::cli
