/*
 * Builds the command tree and runs interactive mode when no subcommand is given. buildCommandTree
 * resets the persistent flags and the root's own isolation flags, registers the root with a
 * pre-run check, then adds each subcommand. rootRun refuses a nested session, --api-key and a
 * missing login. It then decides isolation from the flags and configuration, opens isolation when
 * wanted, and hands the configuration to the shell.
 */
#include "cli/root.h"

#include <cstdlib>
#include <optional>

#include "cli/balance.h"
#include "cli/cities.h"
#include "cli/completion.h"
#include "cli/connect.h"
#include "cli/countries.h"
#include "cli/help.h"
#include "cli/isolation_flags.h"
#include "cli/load_config.h"
#include "cli/login.h"
#include "cli/logout.h"
#include "cli/manual.h"
#include "cli/mcp.h"
#include "cli/run.h"
#include "cli/showkey.h"
#include "cli/status.h"
#include "cli/version.h"
#include "cli/version_check.h"
#include "display/display.h"
#include "shell/driver.h"

namespace tarnwick::cli {
namespace {

// Interactive mode's own flags; not passed down to the subcommands.
IsolationFlags& shellIsolationFlags() {
  // A single function-local object, so the flags bound in buildCommandTree are the same ones
  // rootRun reads after parsing.
  static IsolationFlags flags;
  return flags;
}

}  // namespace

Status rootRun() {
  // A non-empty TARNWICK_CTRL marks a process already inside a session; an empty value counts as
  // unset.
  if (const char* ctrl = std::getenv("TARNWICK_CTRL"); ctrl != nullptr && *ctrl != '\0') {
    display::Error("Already inside a tarnwick session. Use /help for commands.");
    return fail("nested session");
  }
  // An API key given on the command line is refused here; the shell runs only on the stored login.
  if (!persistentFlags().apiKey.empty()) {
    display::Error(
        "--api-key is for direct commands (e.g. tarnwick run --api-key ... US -- cmd).\n"
        "  For interactive mode, run `tarnwick login`.");
    return fail("api-key not supported in interactive mode");
  }
  Result<config::Config> config = loadConfig();
  if (!config) return fail(config.error());
  if (!config->HasAuth()) {
    display::Error("Not authenticated. Run `tarnwick login`.");
    return fail("not authenticated");
  }
  Result<bool> isolate = wantsIsolation(shellIsolationFlags(), *config);
  if (!isolate) return fail(isolate.error());
  // Isolation is opened only when wanted. The shell gets a pointer to it, or nullptr when the
  // optional is empty.
  Result<std::optional<process::Isolation>> isolation = openShellIsolation(*isolate);
  if (!isolation) return fail(isolation.error());
  shell::SetVersion(Version());
  return shell::Run(*config, isolation->has_value() ? &**isolation : nullptr);
}

// ---- command registration ----

std::unique_ptr<CommandTree> buildCommandTree() {
  RootOptions& flags = persistentFlagsToParse();
  // Both flag sets are reset before being bound, so building the tree again starts from defaults
  // and not from an earlier parse.
  flags = RootOptions{};
  auto tree = std::make_unique<CommandTree>(
      CommandSpec{
          .use = "tarnwick",
          .shortHelp = "Residential proxy access from your terminal",
          .longHelp =
              "Tarnwick — pay-per-use residential proxy access from your terminal.\n"
              "\n"
              "With --isolate (Linux only; `isolate = true` in config.toml makes it the default,\n"
              "--no-isolate overrides that) the shell and everything started in it run in a network\n"
              "of their own that reaches nothing but the route: before /connect and after /disconnect,\n"
              "nothing at all. Services on this machine's loopback (a local database) are out of reach.",
          .args = ArgRule::none(),
      },
      [](const std::vector<std::string>&) { return rootRun(); });
  tree->setVersion("tarnwick " + Version());
  tree->addPersistentOption("--api-key", flags.apiKey, "API key (overrides config and env var)");
  tree->addPersistentFlag("--skip-version-check", flags.skipVersionCheck, "Skip version check (for CI)");
  IsolationFlags& isolation = shellIsolationFlags();
  isolation = IsolationFlags{};
  addIsolationFlags(tree->root(), isolation);
  // "tarnwick --isolate run ..." must not run the command unisolated.
  tree->setPreRun([&tree = *tree, &isolation](const CLI::App& command) -> Status {
    // These flags are bound to the root only, so finding them set while another command runs means
    // they were typed before that command's name. Every other case goes on to rootPreRun.
    if (&command != &tree.root() && (isolation.isolate || isolation.noIsolate)) {
      return fail("--isolate and --no-isolate go after the command (tarnwick run --isolate US -- <command>)");
    }
    return rootPreRun(command);
  });

  addLoginCommand(*tree);
  addLogoutCommand(*tree);
  addProxyCommand(*tree);
  addStatusCommand(*tree);
  addBalanceCommand(*tree);
  addCountriesCommand(*tree);
  addCitiesCommand(*tree);
  addRunCommand(*tree);
  addMcpCommand(*tree);
  addRevealKeyCommand(*tree);
  addHelpCommand(*tree);
  addCompletionCommand(*tree);
  addManualCommand(*tree);
  return tree;
}

}  // namespace tarnwick::cli
