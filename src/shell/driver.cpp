/*
 * Runs interactive mode in a fixed order: it snapshots the inherited descriptors, prints the
 * banner, checks the balance, installs the hang-up relay, starts the control server, runs the
 * sub-shell, and then ends the session with a summary. The version text lives in a static that
 * SetVersion fills and Run reads. The same relay object is handed to runShell, which forwards
 * hang-ups to the shell.
 */
#include "shell/driver.h"

#include <signal.h>

#include <memory>
#include <optional>

#include "api/client.h"
#include "common/settings.h"
#include "control/controller.h"
#include "display/display.h"
#include "display/spinner.h"
#include "process/inherited_descriptors.h"
#include "process/signal_relay.h"
#include "shell/banner.h"
#include "shell/run_shell.h"

namespace tarnwick::shell {
namespace {

// A function-local static is built on first use, so it exists whenever SetVersion or Run first
// reaches it.
std::string& version() {
  static std::string text;
  return text;
}

// A failed balance query says nothing: interactive mode goes on without it.
void warnAboutBalance(const api::Client& client) {
  Result<api::BalanceResponse> balance =
      display::whileWaiting("Checking balance", [&] { return client.GetBalance(); });
  if (!balance) return;
  const double usd = balance->BalanceUSD;
  // A balance of exactly zero gets the top-up message. Anything else below 0.5, including a
  // negative one such as -0.2, gets the low warning. A balance of 0.5 or more prints nothing.
  if (usd == 0) {
    display::Warn("Balance $0.00 — top up to use at {}", settings::ConsoleURL());
  } else if (usd < 0.5) {
    display::Warn("Balance low ({}) — top up at {}", display::FormatBalance(usd), settings::ConsoleURL());
  }
}

}  // namespace

void SetVersion(std::string text) {
  version() = std::move(text);
}

Status Run(const config::Config& cfg, const process::Isolation* isolation) {
  // The snapshot is taken first, so descriptors opened after this point are not among those
  // runShell lets the shell keep.
  const process::InheritedDescriptors inherited = process::InheritedDescriptors::Snapshot();
  printBanner(version());
  const api::Client client = api::New(cfg.APIURL, cfg.APIKey);
  warnAboutBalance(client);

  // Before the control server starts its threads, so that none of them takes these.
  process::SignalRelay hangups({SIGHUP, SIGTERM});
  const std::unique_ptr<control::Controller> controller = control::NewController(client, cfg);
  if (isolation != nullptr) {
    controller->SetIsolatedListener([isolation](int port) { return isolation->listen(port); });
    controller->SetIsolatedRoute([isolation] { return isolation->route(); });
  }
  // Starting loads the catalogue from the service; the shell is not running yet.
  Result<int> port = display::whileWaiting("Loading locations", [&] { return controller->Start(); });
  if (!port) return fail(port.error());

  runShell({*port, controller->Secret(), cfg.DefaultType, isolation}, hangups, inherited);

  // This is reached whether or not the shell started. The summary prints only when stopping
  // returns an ended session.
  if (std::optional<api::SessionEndResponse> ended = controller->StopAndDisconnect()) {
    display::SessionSummary("Disconnected.", ended->DurationSec, ended->BytesTotal, ended->CostUSD,
                            ended->BalanceUSD);
  }
  return {};
}

}  // namespace tarnwick::shell
