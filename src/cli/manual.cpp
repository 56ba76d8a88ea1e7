/*
 * Builds the tarnwick(1) manual page in roff from the command tree. manualPage writes the header,
 * name, synopsis and description, then appends, in a fixed order, sections for the commands, the
 * root options, shell completion, exit statuses, environment and files. roff, literal and verbatim
 * escape text at rising strictness. commandSection recurses through visible subcommands, and the
 * hidden man-page command prints the result.
 */
#include "cli/manual.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <vector>

#include "cli/help.h"
#include "cli/print.h"
#include "cli/rotate_status.h"
#include "cli/session_cap.h"
#include "cli/version.h"
#include "common/settings.h"

namespace tarnwick::cli {
namespace {

// Text safe to stand in a roff line: backslashes escaped, and a line that would begin with
// a control character made plain.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  // ".x\y" becomes "\&.x\ey": a leading dot or quote gets \& so it is not read as a request, and
  // every backslash becomes \e.
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
    // Every character resets lineStart, so only the first character after a newline, or of the
    // text, is guarded.
    lineStart = c == '\n';
  }
  return out;
}

// A command name or flag, where every "-" is a real minus that readers copy.
std::string literal(std::string_view text) {
  std::string out;
  // roff runs first and adds no dashes of its own, so "--format" becomes "\-\-format".
  for (char c : roff(text)) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

// Text shown line for line, as the help shows it.
std::string verbatim(std::string_view text) {
  // .nf and .fi turn filling off and back on, so line breaks stay as the help text has them.
  return fmt::format(".nf\n{}\n.fi\n", literal(text));
}

std::string flagTerm(const CLI::Option& option) {
  std::string term;
  // Each short name comes first as "-h, ", then the first long name, which every listed option
  // must have; options that take a value get " string".
  for (const std::string& name : option.get_snames()) term += fmt::format("\\fB\\-{}\\fR, ", literal(name));
  term += fmt::format("\\fB\\-\\-{}\\fR", literal(option.get_lnames().front()));
  if (takesValue(option)) term += " \\fIstring\\fR";
  return term;
}

std::string flagEntries(std::vector<const CLI::Option*> options) {
  // The vector is taken by value, so sorting by first long name leaves the caller's order alone.
  std::sort(options.begin(), options.end(), [](const CLI::Option* a, const CLI::Option* b) {
    return a->get_lnames().front() < b->get_lnames().front();
  });
  std::string text;
  for (const CLI::Option* option : options)
    text += fmt::format(".TP\n{}\n{}\n", flagTerm(*option), roff(flagHelp(*option)));
  return text;
}

std::string commandSection(const CommandTree& tree, const CLI::App& command) {
  const CommandSpec& spec = tree.spec(command);
  // The subsection title is the command's full path; a period is appended to the short help.
  std::string text = fmt::format(".SS \"{}\"\n{}.\n", literal(tree.path(command)), roff(spec.shortHelp));
  // The Usage block is written only for runnable commands.
  if (tree.runnable(command))
    text += fmt::format(".PP\nUsage:\n{}", verbatim(fmt::format("  {}", useLine(tree, command))));
  if (!spec.longHelp.empty()) text += fmt::format(".PP\n{}", verbatim(spec.longHelp));
  if (!spec.example.empty()) text += fmt::format(".PP\nExamples:\n{}", verbatim(spec.example));
  std::vector<const CLI::Option*> local;
  for (const CLI::Option* option : command.get_options()) {
    // Positional arguments and inherited persistent flags are left out; the persistent flags
    // appear once, under OPTIONS.
    if (!option->get_positional() && !tree.inherited(*option)) local.push_back(option);
  }
  if (!local.empty()) text += fmt::format(".PP\nFlags:\n{}.PP\n", flagEntries(local));
  // Depth-first: each child's section follows its parent's, in name order at every level.
  for (const CLI::App* child : visibleChildren(tree, command)) text += commandSection(tree, *child);
  return text;
}

std::string commandsSection(const CommandTree& tree) {
  std::string text = ".SH COMMANDS\n";
  for (const CLI::App* command : visibleChildren(tree, tree.root())) text += commandSection(tree, *command);
  return text;
}

std::string optionsSection(const CommandTree& tree) {
  std::vector<const CLI::Option*> options;
  // The root's own non-positional options, listed under OPTIONS.
  for (const CLI::Option* option : tree.root().get_options()) {
    if (!option->get_positional()) options.push_back(option);
  }
  return fmt::format(
      ".SH OPTIONS\nEvery command accepts \\fB\\-\\-api\\-key\\fR, \\fB\\-\\-skip\\-version\\-check\\fR "
      "and \\fB\\-\\-help\\fR.\n{}",
      flagEntries(options));
}

std::string completionSection(const CommandTree& tree) {
  const CLI::App* completion = tree.child(tree.root(), "completion");
  // Without a completion command, the section is left out entirely.
  if (completion == nullptr) return "";
  std::vector<std::string> shells;
  // Shell names come from the completion command's children, in tree.children order, and are
  // joined with ", ".
  for (const CLI::App* shell : tree.children(*completion)) shells.push_back(shell->get_name());
  return fmt::format(
      ".SH \"SHELL COMPLETION\"\n"
      "\\fB{0}\\fR \\fISHELL\\fR ({1}) prints the completion script for that shell on standard output.\n"
      "An installed tarnwick has them in place: "
      "\\fIshare/bash\\-completion/completions/tarnwick\\fR, "
      "\\fIshare/zsh/site\\-functions/_tarnwick\\fR and "
      "\\fIshare/fish/vendor_completions.d/tarnwick.fish\\fR under its prefix.\n",
      literal(tree.path(*completion)), fmt::join(shells, ", "));
}

std::string exitStatusSection() {
  // The four statuses after 0 and 1 come from the cap and rotate constants, not from literal
  // numbers.
  return fmt::format(
      ".SH \"EXIT STATUS\"\n"
      ".TP\n0\nSuccess, also for \\fB\\-\\-help\\fR, \\fB\\-\\-version\\fR and \\fBhelp\\fR.\n"
      ".TP\n1\nAny error; one line beginning with \\(lq✗\\(rq on standard error says what went wrong.\n"
      ".TP\n\\fIstatus\\fR\n\\fBtarnwick run\\fR exits with the status of the command it ran, "
      "255 when a signal ended that command.\n"
      ".TP\n{}\n\\fBtarnwick run\\fR and \\fBtarnwick proxy\\fR: a cap set with "
      "\\fB\\-\\-max\\-bytes\\fR or \\fB\\-\\-max\\-spend\\fR was reached and ended the session.\n"
      ".TP\n{}\n\\fBtarnwick proxy rotate\\fR: no other IPs available; the proxy keeps its exit IP.\n"
      ".TP\n{}\n\\fBtarnwick proxy rotate\\fR: the session expired; restart the proxy.\n"
      ".TP\n{}\n\\fBtarnwick proxy rotate\\fR: another rotation is in progress; try again.\n",
      kCapReachedStatus, kRotateNoOtherIPsStatus, kRotateSessionExpiredStatus, kRotateBusyStatus);
}

struct Entry {
  std::string name;
  std::string text;
};

std::string entries(const std::vector<Entry>& list) {
  std::string text;
  // Names and texts are escaped with roff, not literal, so dashes here stay hyphens.
  for (const Entry& entry : list) text += fmt::format(".TP\n.B {}\n{}\n", roff(entry.name), roff(entry.text));
  return text;
}

std::string environmentSection() {
  std::vector<Entry> list = {
      {"TARNWICK_HOME", "The configuration directory, instead of ~/.tarnwick."},
      {"TARNWICK_API_KEY", "The API key, instead of the configuration file's (when that file exists)."},
      {"TARNWICK_API_URL",
       "The service's API address, instead of the configuration file's (when that file exists)."},
      {"TARNWICK_CTRL",
       "Set inside an interactive session (the control server's port); status then asks "
       "the session, and a nested interactive mode is refused."},
      {"NO_COLOR", "When set and not empty, no colour."},
      {"TERM",
       "Colour and the progress line on standard error only on a terminal whose TERM is set and not "
       "\"dumb\"."},
  };
  // Each settings variable follows the fixed list as "use Default: value.".
  for (const settings::Variable& variable : settings::Variables()) {
    list.push_back({variable.name, fmt::format("{} Default: {}.", variable.use, variable.defaultValue)});
  }
  return fmt::format(".SH ENVIRONMENT\n{}", entries(list));
}

std::string filesSection() {
  return fmt::format(
      ".SH FILES\n"
      "Everything tarnwick keeps lives in its configuration directory, made with permission 0700: "
      "\\fI$TARNWICK_HOME\\fR when set, else \\fI~/.tarnwick\\-local\\fR when \\fI~/.tarnwick\\-mode\\fR "
      "holds \\(lqlocal\\(rq, else \\fI~/.tarnwick\\fR.\n{}",
      entries({
          {"config.toml",
           "The configuration file (permission 0600): api_key, api_url, default_country, "
           "default_type, default_port and the other settings."},
          {"session-PID.json",
           "One per running session, named after the process that holds it: how "
           "proxy stop and status find them."},
          {"version-check.json", "The service's latest and minimum versions, asked again after 30 minutes."},
      }));
}

}  // namespace

std::string manualPage(const CommandTree& tree, std::string_view version) {
  const CommandSpec& root = tree.spec(tree.root());
  // Left-aligned and unhyphenated: the page is full of addresses and paths.
  std::string page =
      fmt::format(".TH TARNWICK 1 \"\" \"tarnwick {}\" \"User Commands\"\n.ad l\n.nh\n", roff(version));
  page += fmt::format(".SH NAME\ntarnwick \\- {}\n", roff(root.shortHelp));
  page +=
      ".SH SYNOPSIS\n.B tarnwick\n[\\fIflags\\fR]\n.br\n.B tarnwick\n\\fIcommand\\fR [\\fIflags\\fR] "
      "[\\fIarguments\\fR]\n";
  page += fmt::format(".SH DESCRIPTION\n{}\n", roff(root.longHelp));
  page +=
      ".PP\nWithout a command it opens interactive mode: a sub-shell whose traffic goes through the local "
      "proxy. Human-readable lines go to standard error; machine-readable output (JSON, export lines, "
      "the API key) goes to standard output.\n";
  // The section order here is the order of the page.
  page += commandsSection(tree);
  page += optionsSection(tree);
  page += completionSection(tree);
  page += exitStatusSection();
  page += environmentSection();
  page += filesSection();
  return page;
}

void addManualCommand(CommandTree& tree) {
  tree.add(tree.root(),
           {
               .use = "man-page",
               .shortHelp = "Print the manual page tarnwick(1) in roff",
               .args = ArgRule::none(),
               .hidden = true,
           },
           [&tree](const std::vector<std::string>&) -> Status {
             // The lambda captures tree by reference, so the tree must outlive the command.
             printStdout(manualPage(tree, Version()));
             return {};
           });
}

}  // namespace tarnwick::cli
