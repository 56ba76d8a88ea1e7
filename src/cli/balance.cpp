/*
 * Implements the balance command. It checks the format flag, loads the config and refuses when no
 * credentials are set, and fetches the balance while a waiting indicator runs. It then prints the
 * balance either as JSON or as labelled lines.
 */
#include "cli/balance.h"

#include <fmt/format.h>

#include "api/client.h"
#include "cli/load_config.h"
#include "cli/not_authenticated.h"
#include "cli/print.h"
#include "cli/printed_failure.h"
#include "config/validate.h"
#include "display/display.h"
#include "display/spinner.h"

namespace tarnwick::cli {

Status runBalance(const BalanceOptions& options) {
  // The format is checked before the config is loaded, so a bad --format fails even without a
  // config or a login.
  if (Status valid = printedFailure(config::ValidateFormat(options.format, {"human", "json"})); !valid) {
    return valid;
  }
  Result<config::Config> config = loadConfig();
  if (!config) return fail(config.error());
  if (!config->HasAuth()) return fail(notAuthenticated());

  const api::Client client = api::New(config->APIURL, config->APIKey);
  Result<api::BalanceResponse> balance =
      display::whileWaiting("Checking balance", [&] { return client.GetBalance(); });
  // A readable hint goes to the display, while the underlying error is returned to the caller.
  if (!balance) {
    display::Error("Cannot fetch balance. Check your connection.");
    return fail(balance.error());
  }
  if (options.format == "json") {
    printJson(api::toJson(*balance));
    return {};
  }
  display::Label("Account", balance->Email);
  display::Label("Balance", display::FormatBalance(balance->BalanceUSD));
  display::Label("Rate", fmt::format("${:.2f}/GB (residential) | ${:.2f}/GB (datacenter)",
                                     balance->Rates.ResidentialPerGB, balance->Rates.DatacenterPerGB));
  return {};
}

// ---- command registration ----

void addBalanceCommand(CommandTree& tree) {
  BalanceOptions& options = tree.hold<BalanceOptions>();
  // The handler reads the same options object that the --format flag writes into, so parsing must
  // fill it before the handler runs.
  CLI::App& command = tree.add(tree.root(), {.use = "balance", .shortHelp = "Show remaining credit balance"},
                               [&options](const std::vector<std::string>&) { return runBalance(options); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
