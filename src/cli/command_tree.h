#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"

// CLI11's classes, only declared: every command names them, few use them, and
// CLI11's header is the most expensive one in the build. Files that call into
// the parser include <CLI/CLI.hpp> themselves.
namespace CLI {
class App;
class Option;
class ParseError;
}  // namespace CLI

namespace tarnwick::cli {

/// How many positional arguments a command takes.
struct ArgRule {
  enum class Kind { None, Any, Exactly, AtLeast };
  Kind kind = Kind::Any;
  std::size_t count = 0;

  /// No positional arguments: an extra word is an unknown command.
  static ArgRule none() { return {Kind::None, 0}; }
  /// Any number, accepted and left to the handler (usually ignored).
  static ArgRule any() { return {Kind::Any, 0}; }
  static ArgRule exactly(std::size_t n) { return {Kind::Exactly, n}; }
  static ArgRule atLeast(std::size_t n) { return {Kind::AtLeast, n}; }
};

/// The texts and argument rule of one command, as the help shows them.
struct CommandSpec {
  std::string use{};        ///< use line; its first word is the command's name
  std::string shortHelp{};  ///< one line, shown in the parent's command listing
  std::string longHelp{};   ///< optional; shown at the top of the command's own help
  std::string example{};    ///< optional
  ArgRule args = ArgRule::any();
  bool hidden = false;  ///< left out of help listings and completion scripts
};

/// Runs a command with its positional arguments (everything after a bare "--" included).
using Handler = std::function<Status(const std::vector<std::string>& args)>;
/// Runs before the handler of every command, given the command about to run.
using PreRunHook = std::function<Status(const CLI::App& command)>;

/// The program's command line: parser nodes, their texts, argument rules and handlers.
/// Parsing is CLI11's; help, argument counts, parser error texts and dispatch are ours.
class CommandTree {
 public:
  /// A tree whose root command is described by rootSpec and runs rootHandler.
  CommandTree(CommandSpec rootSpec, Handler rootHandler);
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;
  ~CommandTree();

  CLI::App& root() { return *root_; }
  const CLI::App& root() const { return *root_; }

  /// Adds a subcommand of parent with its help flag and every persistent flag.
  /// A command without a handler shows its help when run.
  CLI::App& add(CLI::App& parent, CommandSpec spec, Handler handler = {});
  /// Replaces the handler of command.
  void setHandler(const CLI::App& command, Handler handler);
  /// Adds a string flag that every command accepts; call before adding subcommands.
  void addPersistentOption(const std::string& name, std::string& value, const std::string& help);
  /// Adds a boolean flag that every command accepts; call before adding subcommands.
  void addPersistentFlag(const std::string& name, bool& value, const std::string& help);
  /// Installs "-v, --version", which prints versionLine on standard output.
  void setVersion(const std::string& versionLine);
  void setPreRun(PreRunHook hook) { preRun_ = std::move(hook); }

  /// A default T that lives as long as the tree: storage for a command's flag values,
  /// which outlives any handler bound to it.
  template <class T>
  T& hold() {
    auto value = std::make_shared<T>();
    held_.push_back(value);
    return *value;
  }

  const CommandSpec& spec(const CLI::App& command) const;
  /// Subcommands in the order they were added.
  const std::vector<CLI::App*>& children(const CLI::App& command) const;
  bool runnable(const CLI::App& command) const;
  /// True for a persistent flag as a subcommand inherits it.
  bool inherited(const CLI::Option& option) const { return inherited_.contains(&option); }
  /// The names from the root down to command ("tarnwick proxy stop").
  std::string path(const CLI::App& command) const;
  /// The subcommand of command called name, or null.
  CLI::App* child(const CLI::App& command, const std::string& name) const;

  /// Parses args (without the program's name) and runs the chosen command: its argument
  /// rule, the pre-run hook, then its handler. --help and --version are answered here.
  /// Parser errors come back as one-line errors; nothing is printed for them.
  Status run(const std::vector<std::string>& args);

  /// While a handler runs: how many of its positional arguments stood before the first
  /// bare "--" of the command line (all of them when there was none). The words after it
  /// are always the last ones.
  [[nodiscard]] std::size_t argsBeforeDashes() const { return argsBeforeDashes_; }

 private:
  struct Node;
  void attach(CLI::App& command, CommandSpec spec, Handler handler);
  Node& node(const CLI::App& command) const;
  CLI::App& selected() const;
  std::vector<std::string> reversedWithEmptyValues(const std::vector<std::string>& args) const;
  bool isValueFlag(const std::string& name) const;
  Status checkArgs(const Node& node) const;
  std::string parseErrorText(const CLI::ParseError& error) const;
  std::string extrasText() const;

  std::vector<std::shared_ptr<void>> held_;
  std::unique_ptr<CLI::App> root_;
  std::map<const CLI::App*, std::unique_ptr<Node>> nodes_;
  std::vector<std::function<void(CLI::App&)>> persistent_;
  std::set<const CLI::Option*> inherited_;
  PreRunHook preRun_;
  std::size_t argsBeforeDashes_ = 0;
};

/// Adds a string flag whose default (the value's current content) the help shows.
CLI::Option* addStringFlag(CLI::App& command, const std::string& name, std::string& value,
                           const std::string& help);
/// Adds a string flag that stays unset, rather than empty, when it is not given: an empty
/// value given on the command line is kept and can be refused.
CLI::Option* addOptionalStringFlag(CLI::App& command, const std::string& name, std::optional<std::string>& value,
                                   const std::string& help);
/// Adds a boolean flag (default false).
CLI::Option* addBoolFlag(CLI::App& command, const std::string& name, bool& value, const std::string& help);
/// True for a flag that needs a value (--format json), false for a switch (--sticky).
bool takesValue(const CLI::Option& option);

}  // namespace tarnwick::cli
