#include "cli/command_tree.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <deque>

#include "cli/help.h"
#include "cli/print.h"
#include "common/quote.h"

namespace tarnwick::cli {

struct CommandTree::Node {
  CommandSpec spec;
  Handler handler;
  std::vector<CLI::App*> children;
  std::vector<std::string> args;
  std::string neverFilled;
};

namespace {

std::string firstWord(const std::string& use) {
  return use.substr(0, use.find(' '));
}

void collectArgs(CLI::App& command, std::vector<std::string>& args, std::string& neverFilled) {
  command.add_option("args", args)->expected(0, -1);
  // CLI11 hands a bare "--" and every word after it back to the parent command once this
  // command has no positional slot left to fill. A slot that the list above always
  // outruns keeps them here, as positional arguments of this command.
  command.add_option("never-filled", neverFilled);
}

// Every word after the first bare "--" is a positional argument of the chosen command,
// so those before it are the rest.
std::size_t countArgsBeforeDashes(const std::vector<std::string>& words, std::size_t positionals) {
  auto dashes = std::find(words.begin(), words.end(), "--");
  if (dashes == words.end()) return positionals;
  const auto after = static_cast<std::size_t>(words.end() - dashes - 1);
  return positionals > after ? positionals - after : 0;
}

}  // namespace

CommandTree::CommandTree(CommandSpec rootSpec, Handler rootHandler) {
  root_ = std::make_unique<CLI::App>(rootSpec.shortHelp, firstWord(rootSpec.use));
  // One command per command line: once one is chosen, further words that name
  // commands are its arguments.
  root_->require_subcommand(0, 1);
  root_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  attach(*root_, std::move(rootSpec), std::move(rootHandler));
}

CommandTree::~CommandTree() = default;

CLI::App& CommandTree::add(CLI::App& parent, CommandSpec spec, Handler handler) {
  CLI::App* command = parent.add_subcommand(firstWord(spec.use), spec.shortHelp);
  for (const auto& addFlag : persistent_) addFlag(*command);
  attach(*command, std::move(spec), std::move(handler));
  node(parent).children.push_back(command);
  return *command;
}

void CommandTree::attach(CLI::App& command, CommandSpec spec, Handler handler) {
  command.set_help_flag("-h,--help", "help for " + command.get_name());
  auto added = std::make_unique<Node>(Node{std::move(spec), std::move(handler), {}, {}, {}});
  if (added->spec.args.kind != ArgRule::Kind::None) collectArgs(command, added->args, added->neverFilled);
  nodes_.emplace(&command, std::move(added));
}

void CommandTree::setHandler(const CLI::App& command, Handler handler) {
  node(command).handler = std::move(handler);
}

void CommandTree::addPersistentOption(const std::string& name, std::string& value, const std::string& help) {
  addStringFlag(*root_, name, value, help);
  persistent_.push_back([this, name, &value, help](CLI::App& command) {
    inherited_.insert(addStringFlag(command, name, value, help));
  });
}

void CommandTree::addPersistentFlag(const std::string& name, bool& value, const std::string& help) {
  addBoolFlag(*root_, name, value, help);
  persistent_.push_back([this, name, &value, help](CLI::App& command) {
    inherited_.insert(addBoolFlag(command, name, value, help));
  });
}

void CommandTree::setVersion(const std::string& versionLine) {
  root_->set_version_flag("-v,--version", versionLine, "version for " + root_->get_name());
}

CommandTree::Node& CommandTree::node(const CLI::App& command) const {
  return *nodes_.at(&command);
}

const CommandSpec& CommandTree::spec(const CLI::App& command) const {
  return node(command).spec;
}

const std::vector<CLI::App*>& CommandTree::children(const CLI::App& command) const {
  return node(command).children;
}

bool CommandTree::runnable(const CLI::App& command) const {
  return static_cast<bool>(node(command).handler);
}

std::string CommandTree::path(const CLI::App& command) const {
  std::deque<std::string> names;
  for (const CLI::App* c = &command; c != nullptr; c = c->get_parent()) names.push_front(c->get_name());
  return fmt::format("{}", fmt::join(names, " "));
}

CLI::App* CommandTree::child(const CLI::App& command, const std::string& name) const {
  const auto& kids = children(command);
  auto it = std::find_if(kids.begin(), kids.end(), [&](const CLI::App* c) { return c->get_name() == name; });
  return it == kids.end() ? nullptr : *it;
}

CLI::App& CommandTree::selected() const {
  CLI::App* command = root_.get();
  while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  return *command;
}

Status CommandTree::run(const std::vector<std::string>& args) {
  std::vector<std::string> reversed = reversedWithEmptyValues(args);
  try {
    root_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    printStdout(helpText(*this, selected()));
    return {};
  } catch (const CLI::CallForVersion& version) {
    printStdout(std::string(version.what()) + "\n");
    return {};
  } catch (const CLI::ParseError& error) {
    return fail(parseErrorText(error));
  }

  CLI::App& command = selected();
  const Node& chosen = node(command);
  argsBeforeDashes_ = countArgsBeforeDashes(args, chosen.args.size());
  if (auto ok = checkArgs(chosen); !ok) return ok;
  if (!chosen.handler) {
    printStdout(helpText(*this, command));
    return {};
  }
  if (preRun_) {
    if (auto ok = preRun_(command); !ok) return ok;
  }
  return chosen.handler(chosen.args);
}

// CLI11 reads "--name=" as "--name" and takes the next word as its value; an empty value
// must stay empty ("--api-key=$KEY" with KEY unset), so it is passed as a word of its own.
// Words after a bare "--" are left as they are.
std::vector<std::string> CommandTree::reversedWithEmptyValues(const std::vector<std::string>& args) const {
  std::vector<std::string> words;
  bool passthrough = false;
  for (const std::string& word : args) {
    passthrough = passthrough || word == "--";
    if (!passthrough && word.starts_with("--") && word.find('=') == word.size() - 1 &&
        isValueFlag(word.substr(2, word.size() - 3))) {
      words.push_back(word.substr(0, word.size() - 1));
      words.emplace_back();
    } else {
      words.push_back(word);
    }
  }
  std::reverse(words.begin(), words.end());
  return words;
}

bool CommandTree::isValueFlag(const std::string& name) const {
  return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& entry) {
    const CLI::Option* option = entry.first->get_option_no_throw("--" + name);
    return option != nullptr && takesValue(*option);
  });
}

Status CommandTree::checkArgs(const Node& chosen) const {
  const ArgRule& rule = chosen.spec.args;
  const std::size_t received = chosen.args.size();
  if (rule.kind == ArgRule::Kind::Exactly && received != rule.count) {
    return fail(fmt::format("accepts {} arg(s), received {}", rule.count, received));
  }
  if (rule.kind == ArgRule::Kind::AtLeast && received < rule.count) {
    return fail(fmt::format("requires at least {} arg(s), only received {}", rule.count, received));
  }
  return {};
}

std::string CommandTree::parseErrorText(const CLI::ParseError& error) const {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::string text = extrasText();
    if (!text.empty()) return text;
  }
  std::string text = error.what();
  // A value flag at the end of the line: "--api-key: 1 required TEXT missing".
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && text.starts_with("--") &&
      text.ends_with(" missing")) {
    return "flag needs an argument: " + text.substr(0, text.find(':'));
  }
  return text;
}

// The first word left over by the deepest command that has any: an unknown flag, or on a
// command that takes no arguments an unknown command.
std::string CommandTree::extrasText() const {
  for (const CLI::App* command = &selected(); command != nullptr; command = command->get_parent()) {
    bool afterDashes = false;
    for (const std::string& word : command->remaining()) {
      if (word == "--" && !afterDashes) {
        afterDashes = true;
        continue;
      }
      if (!afterDashes && word.size() > 1 && word.front() == '-') {
        return "unknown flag: " + word.substr(0, word.find('='));
      }
      return fmt::format("unknown command {} for {}", quoteGo(word), quoteGo(path(*command)));
    }
  }
  return "";
}

CLI::Option* addStringFlag(CLI::App& command, const std::string& name, std::string& value,
                           const std::string& help) {
  return command.add_option(name, value, help)->capture_default_str();
}

CLI::Option* addOptionalStringFlag(CLI::App& command, const std::string& name, std::optional<std::string>& value,
                                   const std::string& help) {
  return command.add_option_function<std::string>(
      name, [&value](const std::string& given) { value = given; }, help);
}

CLI::Option* addBoolFlag(CLI::App& command, const std::string& name, bool& value, const std::string& help) {
  return command.add_flag(name, value, help);
}

bool takesValue(const CLI::Option& option) {
  return option.get_expected_max() > 0;
}

}  // namespace tarnwick::cli
