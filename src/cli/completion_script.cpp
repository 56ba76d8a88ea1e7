/*
 * Builds bash, zsh and fish completion scripts from a CommandTree. collect walks the visible
 * commands depth-first into a Model: one Command per path, with its sorted flags and its
 * subcommands, plus the set of every long flag that takes a value anywhere in the tree. Each shell
 * generator turns the Model into case or switch tables keyed by command path and splices them into
 * a fixed template with fmt::format, where doubled braces stand for literal ones. At completion
 * time each script replays the words typed so far, skipping the argument of a value-taking flag
 * and treating a bare -- as the end of the command's own words. From that it finds the current
 * path before offering its flags or subcommands.
 */
#include "cli/completion_script.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "cli/help.h"

namespace tarnwick::cli {
namespace {

// One non-positional option as the scripts offer it; name is the option's first long name with the
// -- prefix.
struct Flag {
  std::string name;       // "--format"
  std::string shortName;  // "h", or empty
  bool takesValue = false;
  std::string help;
};

// One command as the scripts see it: path is "" for the root, else "proxy stop".
struct Command {
  std::string path;
  std::vector<std::pair<std::string, std::string>> subcommands;  // name, short help
  std::vector<Flag> flags;
};

// valueFlags is one set for the whole tree, so a flag that takes a value under any command makes
// the scripts skip the following word wherever that flag is typed.
struct Model {
  std::string program;
  std::vector<Command> commands;
  std::set<std::string> valueFlags;
};

// Appends app first and then recurses into each child, so the root comes first and every command
// precedes its subcommands. Only children returned by visibleChildren are listed and visited, so a
// child left out takes its whole subtree with it.
void collect(const CommandTree& tree, const CLI::App& app, const std::string& path, Model& model) {
  Command command{path, {}, {}};
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) continue;
    // Every non-positional option must have at least one long name, because front() is taken
    // without a check.
    Flag flag{"--" + option->get_lnames().front(), "", takesValue(*option), option->get_description()};
    if (!option->get_snames().empty()) flag.shortName = option->get_snames().front();
    if (flag.takesValue) model.valueFlags.insert(flag.name);
    command.flags.push_back(std::move(flag));
  }
  // Flags are sorted by long name, so their order does not depend on the order the options were
  // added; subcommands keep their added order.
  std::sort(command.flags.begin(), command.flags.end(),
            [](const Flag& a, const Flag& b) { return a.name < b.name; });
  const std::vector<const CLI::App*> children = visibleChildren(tree, app);
  for (const CLI::App* child : children)
    command.subcommands.emplace_back(child->get_name(), tree.spec(*child).shortHelp);
  model.commands.push_back(std::move(command));
  for (const CLI::App* child : children) {
    // Example: the root path "" with child proxy gives "proxy", and proxy's child stop then gives
    // "proxy stop", which is the key the scripts match against.
    collect(tree, *child, path.empty() ? child->get_name() : path + " " + child->get_name(), model);
  }
}

// 'text' for bash and zsh.
std::string shQuote(std::string_view text) {
  // A quote inside the text closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// 'text' for fish, where a backslash escapes quotes and backslashes inside single quotes.
std::string fishQuote(std::string_view text) {
  // Example: a\b'c becomes 'a\\b\'c'.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// "name:description" for zsh's _describe, where a colon in the name must be escaped.
std::string describeItem(std::string_view name, std::string_view help) {
  // Only the name is escaped, because the first unescaped colon ends it; colons in the help pass
  // through. Example: name a:b with help x gives 'a\:b:x'.
  std::string item;
  for (const char c : name) {
    if (c == ':') item += '\\';
    item += c;
  }
  return shQuote(item + ":" + std::string(help));
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  return fmt::format("{}", fmt::join(words, separator));
}

std::vector<std::string> commandNames(const Command& command) {
  std::vector<std::string> names;
  for (const auto& [name, help] : command.subcommands) names.push_back(name);
  return names;
}

std::vector<std::string> flagNames(const Command& command) {
  std::vector<std::string> names;
  for (const Flag& flag : command.flags) names.push_back(flag.name);
  return names;
}

// The list is padded with a space on each side so the scripts' pattern *" $word "* matches whole
// names only: " --city --format " matches --format but not --form.
std::string valueFlagList(const Model& model) {
  return " " + joined(std::vector<std::string>(model.valueFlags.begin(), model.valueFlags.end()), " ") + " ";
}

// A command without subcommands gets no case in __commands, so it prints nothing and no later word
// can extend the path. Every command gets a flags case, even one with no flags.
std::string bashScript(const Model& model) {
  const std::string& p = model.program;
  std::string commands;
  std::string flags;
  for (const Command& command : model.commands) {
    if (!command.subcommands.empty()) {
      commands += fmt::format("        {}) echo {} ;;\n", shQuote(command.path),
                              shQuote(joined(commandNames(command), " ")));
    }
    flags += fmt::format("        {}) echo {} ;;\n", shQuote(command.path),
                         shQuote(joined(flagNames(command), " ")));
  }
  // Placeholders: {0} is the program, {1} and {2} are the case arms, {3} is the quoted value-flag
  // list. A word joins cmdpath only when it is a subcommand of the path so far, so positional
  // words leave the path unchanged. After a value flag the script offers nothing, and complete -o
  // default falls back to file names.
  return fmt::format(R"SCRIPT(# bash completion for {0}
# Load it in this shell with:  source <({0} completion bash)

__{0}_commands()
{{
    case "$1" in
{1}    esac
}}

__{0}_flags()
{{
    case "$1" in
{2}    esac
}}

_{0}()
{{
    local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="${{COMP_WORDS[COMP_CWORD-1]}}"
    local value_flags={3}
    local cmdpath='' word i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${{COMP_WORDS[i]}}"
        case "$word" in
            --) return 0 ;;
            -*) [[ $value_flags == *" $word "* ]] && ((i++)) ;;
            *) [[ " $(__{0}_commands "$cmdpath") " == *" $word "* ]] && cmdpath="${{cmdpath:+$cmdpath }}$word" ;;
        esac
    done
    [[ $value_flags == *" $prev "* ]] && return 0
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(__{0}_flags "$cmdpath")" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$(__{0}_commands "$cmdpath")" -- "$cur"))
    fi
}}

complete -o default -F _{0} {0}
)SCRIPT",
                     p, commands, flags, shQuote(valueFlagList(model)));
}

// Unlike the bash tables, each reply item carries the subcommand's or flag's help for _describe. A
// path with no subcommands falls to the *) arm, which empties reply, so _default completes there
// instead.
std::string zshScript(const Model& model) {
  const std::string& p = model.program;
  std::string commands;
  std::string flags;
  for (const Command& command : model.commands) {
    std::vector<std::string> items;
    for (const auto& [name, help] : command.subcommands) items.push_back(describeItem(name, help));
    if (!items.empty())
      commands += fmt::format("    {}) reply=({}) ;;\n", shQuote(command.path), joined(items, " "));
    items.clear();
    for (const Flag& flag : command.flags) items.push_back(describeItem(flag.name, flag.help));
    flags += fmt::format("    {}) reply=({}) ;;\n", shQuote(command.path), joined(items, " "));
  }
  // A word joins the path when some reply item starts with that word (pattern-quoted by (b))
  // followed by a colon. After a bare --, the remaining words are completed as a command line of
  // their own via _normal. The funcstack test lets the same file work both autoloaded from fpath
  // and sourced.
  return fmt::format(R"SCRIPT(#compdef {0}
# zsh completion for {0}
# Load it in this shell with:  source <({0} completion zsh)

__{0}_commands() {{
  case $1 in
{1}    *) reply=() ;;
  esac
}}

__{0}_flags() {{
  case $1 in
{2}    *) reply=() ;;
  esac
}}

_{0}() {{
  local value_flags={3}
  local cmdpath='' word
  local -a reply
  integer i
  for (( i = 2; i < CURRENT; i++ )); do
    word=${{words[i]}}
    case $word in
      --)
        # Everything after -- is a command line of its own.
        words=("${{(@)words[i+1,-1]}}")
        (( CURRENT -= i ))
        _normal
        return
        ;;
      -*)
        [[ $value_flags == *" $word "* ]] && (( i++ ))
        ;;
      *)
        __{0}_commands "$cmdpath"
        (( ${{reply[(I)${{(b)word}}:*]}} )) && cmdpath=${{cmdpath:+$cmdpath }}$word
        ;;
    esac
  done
  if [[ $value_flags == *" ${{words[CURRENT-1]}} "* ]]; then
    _default
    return
  fi
  if [[ $PREFIX == -* ]]; then
    __{0}_flags "$cmdpath"
    _describe -t options 'flag' reply
  else
    __{0}_commands "$cmdpath"
    if (( $#reply )); then
      _describe -t commands 'command' reply
    else
      _default
    fi
  fi
}}

if [[ $funcstack[1] == _{0} ]]; then
  _{0} "$@"
else
  compdef _{0} {0}
fi
)SCRIPT",
                     p, commands, flags, shQuote(valueFlagList(model)));
}

// Fish completions are keyed by a condition rather than a table lookup: each complete line runs
// __prog_at with one path, and that function recomputes the path from the command line and
// compares. The path is quoted twice: for path proxy stop and program tarnwick, at becomes
// '__tarnwick_at \'proxy stop\''.
std::string fishScript(const Model& model) {
  const std::string& p = model.program;
  std::string commands;
  std::string completions;
  for (const Command& command : model.commands) {
    const std::string at = fishQuote("__" + p + "_at " + shQuote(command.path));
    if (!command.subcommands.empty()) {
      std::vector<std::string> names;
      for (const std::string& name : commandNames(command)) names.push_back(fishQuote(name));
      commands += fmt::format("        case {}\n            printf '%s\\n' {}\n", fishQuote(command.path),
                              joined(names, " "));
    }
    for (const auto& [name, help] : command.subcommands) {
      // -f turns off file completion where subcommand names are offered.
      completions +=
          fmt::format("complete -c {} -f -n {} -a {} -d {}\n", p, at, fishQuote(name), fishQuote(help));
    }
    for (const Flag& flag : command.flags) {
      // -l wants the name without its leading --, hence substr(2); -r marks a flag that requires
      // an argument.
      std::string line = fmt::format("complete -c {} -n {} -l {}", p, at, fishQuote(flag.name.substr(2)));
      if (!flag.shortName.empty()) line += " -s " + fishQuote(flag.shortName);
      if (flag.takesValue) line += " -r";
      completions += line + " -d " + fishQuote(flag.help) + "\n";
    }
  }
  std::vector<std::string> valueFlags;
  for (const std::string& flag : model.valueFlags) valueFlags.push_back(fishQuote(flag));
  // The path is a list in fish, so "$cmdpath" joins it with spaces to match keys such as "proxy
  // stop". Once a bare -- is typed the path becomes --, which matches no command's key, so no
  // completion condition holds.
  return fmt::format(R"SCRIPT(# fish completion for {0}
# Load it in this shell with:  {0} completion fish | source

function __{0}_commands
    switch "$argv[1]"
{1}    end
end

# The command named so far ("" for {0} itself, "proxy stop", ...), or "--" once a bare
# -- has been typed.
function __{0}_path
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l value_flags {3}
    set -l cmdpath
    set -l skip 0
    for token in $tokens
        if test $skip -eq 1
            set skip 0
        else if test "x$token" = x--
            printf '%s\n' --
            return
        else if contains -- $token $value_flags
            set skip 1
        else if not string match -q -- '-*' $token; and contains -- $token (__{0}_commands "$cmdpath")
            set -a cmdpath $token
        end
    end
    printf '%s\n' "$cmdpath"
end

function __{0}_at
    set -l cmdpath (__{0}_path)
    test "$cmdpath" = "$argv[1]"
end

{2})SCRIPT",
                     p, commands, completions, joined(valueFlags, " "));
}

}  // namespace

// The model is rebuilt on every call from the tree as it stands. Shell names are compared exactly,
// so "Bash" gives the empty string.
std::string completionScript(const CommandTree& tree, std::string_view shell) {
  Model model;
  model.program = tree.root().get_name();
  collect(tree, tree.root(), "", model);
  if (shell == "bash") return bashScript(model);
  if (shell == "zsh") return zshScript(model);
  if (shell == "fish") return fishScript(model);
  return "";
}

}  // namespace tarnwick::cli
