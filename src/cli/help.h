#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.h"

namespace tarnwick::cli {

/// The help of command: its long (or short) help, use lines, example, subcommands
/// sorted by name, its flags and the persistent flags it inherits, each with its default.
std::string helpText(const CommandTree& tree, const CLI::App& command);

/// A flag as the help lists it: "    --format string", "-h, --help".
std::string flagName(const CLI::Option& option);
/// A flag's help text with its default: "Output format: json, env (default \"json\")".
std::string flagHelp(const CLI::Option& option);
/// The use line of command with its parents' names: "tarnwick proxy stop [flags]".
std::string useLine(const CommandTree& tree, const CLI::App& command);

/// The visible subcommands of command, sorted by name.
std::vector<const CLI::App*> visibleChildren(const CommandTree& tree, const CLI::App& command);

/// Registers `help [command]`, which prints the help of any command.
void addHelpCommand(CommandTree& tree);

}  // namespace tarnwick::cli
