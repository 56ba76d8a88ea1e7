/*
 * Builds help text for commands in the command tree: a heading, usage lines, examples, aligned and
 * sorted tables of subcommands and flags, and a closing hint. Command text comes from each
 * command's CommandSpec in the tree, and flags come from CLI11 options, split into local and
 * inherited ones. addHelpCommand registers a `help` command that walks the tree by name and prints
 * that text.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/print.h"
#include "common/quote.h"

namespace tarnwick::cli {

std::string flagName(const CLI::Option& option) {
  const auto& shorts = option.get_snames();
  // Four spaces take the place of a missing short name, matching the width of "-x, " so long names
  // line up.
  std::string name = shorts.empty() ? "    " : fmt::format("-{}, ", shorts.front());
  name += "--" + option.get_lnames().front();
  // Every flag that takes a value is labelled " string", whatever its type.
  if (takesValue(option)) name += " string";
  return name;
}

std::string flagHelp(const CLI::Option& option) {
  std::string help = option.get_description();
  // A default is shown only for flags that take a value and have a non-empty default string.
  if (takesValue(option) && !option.get_default_str().empty()) {
    help += fmt::format(" (default {})", quoteGo(option.get_default_str()));
  }
  return help;
}

namespace {

std::string flagLines(std::vector<const CLI::Option*> options) {
  // Sorting by first long name makes the order alphabetical, whatever the registration order.
  std::sort(options.begin(), options.end(), [](const CLI::Option* a, const CLI::Option* b) {
    return a->get_lnames().front() < b->get_lnames().front();
  });
  std::size_t width = 0;
  // The width is measured over all rows first so every help column starts at the same place: "
  // --city string" (17 characters) and "-v, --verbose" (13) are both padded to 17, then three
  // spaces.
  for (const CLI::Option* option : options) width = std::max(width, flagName(*option).size());
  std::string lines;
  for (const CLI::Option* option : options) {
    lines += fmt::format("  {:<{}}   {}\n", flagName(*option), width, flagHelp(*option));
  }
  return lines;
}

}  // namespace

std::string useLine(const CommandTree& tree, const CLI::App& command) {
  const std::string& use = tree.spec(command).use;
  // The root's use text stands alone; any other command's use text gets its parent's path in
  // front.
  std::string line = command.get_parent() == nullptr ? use : tree.path(*command.get_parent()) + " " + use;
  // " [flags]" is added unless the use text already contains it.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

namespace {

std::string commandLines(const CommandTree& tree, const std::vector<const CLI::App*>& commands) {
  std::size_t width = 0;
  for (const CLI::App* c : commands) width = std::max(width, c->get_name().size());
  std::string lines;
  for (const CLI::App* c : commands) {
    lines += fmt::format("  {:<{}}   {}\n", c->get_name(), width, tree.spec(*c).shortHelp);
  }
  return lines;
}

}  // namespace

std::vector<const CLI::App*> visibleChildren(const CommandTree& tree, const CLI::App& command) {
  std::vector<const CLI::App*> visible;
  for (const CLI::App* c : tree.children(command)) {
    // Hidden subcommands are left out of the listing, though `help` can still reach them by name.
    if (!tree.spec(*c).hidden) visible.push_back(c);
  }
  std::sort(visible.begin(), visible.end(),
            [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return visible;
}

std::string helpText(const CommandTree& tree, const CLI::App& command) {
  const CommandSpec& spec = tree.spec(command);
  const std::vector<const CLI::App*> subcommands = visibleChildren(tree, command);
  std::vector<const CLI::Option*> local;
  std::vector<const CLI::Option*> global;
  for (const CLI::Option* option : command.get_options()) {
    // Positional arguments are not listed as flags.
    if (option->get_positional()) continue;
    (tree.inherited(*option) ? global : local).push_back(option);
  }

  // The long help, when set, replaces the short help as the heading.
  std::string text = (spec.longHelp.empty() ? spec.shortHelp : spec.longHelp) + "\n\nUsage:\n";
  // A usage line only for commands that run; a command that only groups others shows just its
  // "[command]" line.
  if (tree.runnable(command)) text += "  " + useLine(tree, command) + "\n";
  if (!subcommands.empty()) text += "  " + tree.path(command) + " [command]\n";
  if (!spec.example.empty()) text += "\nExamples:\n" + spec.example + "\n";
  if (!subcommands.empty()) text += "\nAvailable Commands:\n" + commandLines(tree, subcommands);
  if (!local.empty()) text += "\nFlags:\n" + flagLines(local);
  if (!global.empty()) text += "\nGlobal Flags:\n" + flagLines(global);
  if (!subcommands.empty()) {
    text += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n",
                        tree.path(command));
  }
  return text;
}

void addHelpCommand(CommandTree& tree) {
  CommandSpec spec{
      .use = "help [command]",
      .shortHelp = "Help about any command",
      .longHelp =
          "Help provides help for any command in the application.\n"
          "Simply type " +
          tree.root().get_name() + " help [path to command] for full details.",
  };
  tree.add(tree.root(), std::move(spec), [&tree](const std::vector<std::string>& topic) -> Status {
    // Walks down from the root one word at a time, so "help proxy rotate" finds proxy, then rotate
    // under it; no words gives the root's help.
    const CLI::App* command = &tree.root();
    for (const std::string& name : topic) {
      command = tree.child(*command, name);
      // An unknown word fails with the whole topic joined by spaces, not only the word that was
      // not found.
      if (command == nullptr)
        return fail(fmt::format("unknown help topic {}", quoteGo(fmt::format("{}", fmt::join(topic, " ")))));
    }
    printStdout(helpText(tree, *command));
    return {};
  });
}

}  // namespace tarnwick::cli
