/*
 * Registers a hidden completion command under the root, with one subcommand for each entry of
 * kShells. Each entry's loading instructions become that subcommand's long help. The script is
 * built only when the subcommand runs, so it covers every command in the tree at that moment.
 */
#include "cli/completion.h"

#include <CLI/CLI.hpp>
#include <string>

#include "cli/completion_script.h"
#include "cli/print.h"

namespace tarnwick::cli {
namespace {

struct Shell {
  const char* name;
  const char* howToLoad;
};

// Each name here serves as both the subcommand's name and the shell argument passed to
// completionScript, so it must be one that function recognises; any other name gives an empty
// script.
constexpr Shell kShells[] = {
    {"bash",
     "To load completions in your current shell session:\n"
     "\n"
     "  source <(tarnwick completion bash)\n"
     "\n"
     "To load completions for every new session, save the script where bash-completion\n"
     "finds it, for instance:\n"
     "\n"
     "  tarnwick completion bash > ~/.local/share/bash-completion/completions/tarnwick"},
    {"zsh",
     "Completion must be enabled in zsh (autoload -U compinit; compinit).\n"
     "\n"
     "To load completions in your current shell session:\n"
     "\n"
     "  source <(tarnwick completion zsh)\n"
     "\n"
     "To load completions for every new session, save the script in a directory of your fpath:\n"
     "\n"
     "  tarnwick completion zsh > \"${fpath[1]}/_tarnwick\""},
    {"fish",
     "To load completions in your current shell session:\n"
     "\n"
     "  tarnwick completion fish | source\n"
     "\n"
     "To load completions for every new session:\n"
     "\n"
     "  tarnwick completion fish > ~/.config/fish/completions/tarnwick.fish"},
};

}  // namespace

void addCompletionCommand(CommandTree& tree) {
  // The parent has no handler, so running it alone shows its help, and ArgRule::none turns an
  // extra word such as an unknown shell name into an unknown-command error.
  CLI::App& completion =
      tree.add(tree.root(),
               {
                   .use = "completion",
                   .shortHelp = "Generate the autocompletion script for the specified shell",
                   .longHelp = "Generate the autocompletion script for tarnwick for the specified shell.\n"
                               "See each sub-command's help for how to use the generated script.",
                   .args = ArgRule::none(),
                   .hidden = true,
               });
  for (const Shell& shell : kShells) {
    const std::string name = shell.name;
    tree.add(completion,
             {
                 .use = name,
                 .shortHelp = "Generate the autocompletion script for " + name,
                 .longHelp = "Generate the autocompletion script for " + name + ".\n\n" + shell.howToLoad,
                 .args = ArgRule::none(),
             },
             [&tree, name](const std::vector<std::string>&) -> Status {
               printStdout(completionScript(tree, name));
               return {};
             });
  }
}

}  // namespace tarnwick::cli
