#include "cli/run.h"

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "api/client.h"
#include "cli/gateway_probe.h"
#include "cli/load_config.h"
#include "cli/printed_failure.h"
#include "cli/run_args.h"
#include "cli/run_watcher.h"
#include "cli/session_error.h"
#include "cli/start_options.h"
#include "cli/unended_session.h"
#include "common/settings.h"
#include "display/display.h"
#include "display/spinner.h"
#include "process/child_process.h"
#include "process/inherited_descriptors.h"
#include "process/signal_name.h"
#include "process/signal_relay.h"
#include "process/suspend_with_child.h"
#include "process/terminal_handover.h"
#include "session/session.h"

namespace tarnwick::cli {
namespace {

using process::ChildExit;
using process::ChildProcess;
using process::currentEnvironment;
using process::dieOfSignal;
using process::InheritedDescriptors;
using process::overrideEnvironment;
using process::ownsForegroundTerminal;
using process::SignalRelay;
using process::suspendWithChild;
using process::TerminalHandover;

constexpr std::chrono::seconds kGatewayProbeEvery{2};
const std::vector<std::string> kProxyVariables = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"};
const std::vector<std::string> kSocksVariables = {"ALL_PROXY", "all_proxy"};

// The child's environment: ours, with the proxy variables (inherited values replaced)
// pointing at the session's proxy, as HTTP and as SOCKS5, and Node's switch that makes
// its own fetch and http honour them.
std::vector<std::string> childEnvironment(const session::Session& session) {
  std::vector<std::string> env = overrideEnvironment(currentEnvironment(), kProxyVariables, session.ProxyURL());
  env = overrideEnvironment(env, kSocksVariables, session.SocksURL());
  return overrideEnvironment(env, {"NODE_USE_ENV_PROXY"}, "1");
}

/// The inputs of run once they are checked.
struct RunRequest {
  std::string country;  ///< normalised
  std::vector<std::string> command;
  Caps caps;
};

Result<RunRequest> checkInputs(const config::Config& cfg, const RunOptions& options,
                               const std::vector<std::string>& args, std::size_t argsBeforeDashes) {
  RunTarget target = splitRunArgs(options.country, args, argsBeforeDashes);
  const std::string typed = target.country.empty() ? cfg.DefaultCountry : target.country;
  if (typed.empty()) {
    display::Error("Country required. Use: tarnwick run US -- <command>");
    return fail("country required");
  }
  if (target.command.empty()) {
    display::Error("Command required after --. Use: tarnwick run {} -- <command>", typed);
    return fail("command required");
  }
  RunRequest request{config::NormalizeCountry(typed), std::move(target.command), {}};
  if (Status ok = printedFailure(config::ValidateCountry(request.country)); !ok) return fail(ok.error());
  if (Status ok = printedFailure(config::ValidateIPType(options.iptype)); !ok) return fail(ok.error());
  if (Status ok = printedFailure(config::ValidateCity(options.city)); !ok) return fail(ok.error());
  Result<Caps> caps = parseCaps(options.caps);
  if (!caps) return fail(caps.error());
  request.caps = std::move(*caps);
  return request;
}

// What a route does when it finds the cap over all routes reached: stop the command as the
// session's own route does. Set once the command runs; called on a proxy thread.
class RouteCapHook {
 public:
  void set(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  void operator()() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    if (hook) hook();
  }

 private:
  std::mutex mu_;
  std::function<void()> hook_;
};

// Waits for the child while it runs through the session's proxy: the watcher guards the
// route, signals the relay receives go to the child's process group, and the terminal
// (when ours) is the child's.
Result<ChildExit> superviseChild(session::Session& session, SignalRelay& signals, ChildProcess& child,
                                 bool foreground, RouteCapHook& routeCap) {
  TerminalHandover terminal(child.pid(), foreground);
  // A reached cap has already refused the route with 402 and cut the tunnels.
  auto watcher = std::make_shared<RunWatcher>(child.pid(), [&session] {
    if (!session.Proxy().CapReached()) session.Proxy().SetRouteDead(true);
  });
  session.SetOnUpstreamDead([watcher](const std::string& reason) { watcher->onUpstreamDead(reason); });
  // A route the command named may reach the cap over all routes first.
  routeCap.set([watcher] { watcher->onUpstreamDead("depleted"); });
  // The exit-IP lookup may already have used up a tiny cap.
  if (session.Proxy().CapReached()) watcher->onUpstreamDead("depleted");
  const pid_t group = child.pid();
  if (std::optional<int> early = signals.setForward([group](int sig) { ::kill(-group, sig); })) {
    ::kill(-group, *early);
  }

  std::function<void()> onStop;
  if (foreground) onStop = [&terminal, &child] { suspendWithChild(terminal, child); };
  Result<ChildExit> exit = [&] {
    // A gateway that is gone never answers, so the proxy cannot report it dead.
    GatewayProbe probe(session.Gateway.Endpoint, kGatewayProbeEvery,
                       [watcher] { watcher->onUpstreamDead("connection_failed"); });
    return child.wait(onStop);
  }();

  routeCap.set({});
  watcher->childEnded();
  signals.setForward({});
  terminal.takeBack();
  return exit;
}

/// What the session carried as tarnwick measured it, for when the service cannot say.
struct LocalFigures {
  std::chrono::system_clock::time_point start;
  std::int64_t bytes = 0;
};

void printOutcome(const std::string& program, const Result<ChildExit>& exit,
                  const Result<api::SessionEndResponse>& ended, const LocalFigures& local,
                  const std::optional<std::string>& capReached) {
  if (exit && exit->signal != 0) {
    display::Error("Command failed: {} (killed by {})", program, process::signalName(exit->signal));
  } else if (!exit || exit->failed()) {
    display::Error("Command failed: {}", program);
  }
  if (!ended) {
    display::Error("Failed to end session. Try again.");
    reportUnendedSession(local.start, local.bytes);
  } else {
    display::SessionSummary("tarnwick session ended.", ended->DurationSec, ended->BytesTotal, ended->CostUSD,
                            ended->BalanceUSD);
  }
  if (capReached) display::Warn("{}", *capReached);
  if (ended && ended->BalanceUSD <= 0.001) {
    display::Warn("Balance depleted. Top up at {}, then reconnect.", settings::ConsoleURL());
  }
}

// Everything of run up to the exit status, which comes back when it is not 0. Every
// resource is released on return, so the caller may end the process with it.
Result<std::optional<int>> runSession(const RunOptions& options, const std::vector<std::string>& args,
                                      std::size_t argsBeforeDashes) {
  const InheritedDescriptors inherited = InheritedDescriptors::Snapshot();
  Result<config::Config> cfg = loadConfig();
  if (!cfg) return fail(cfg.error());
  if (!cfg->HasAuth()) {
    display::Error("Not authenticated. Run `tarnwick login` or use `--api-key`.");
    return fail("not authenticated");
  }
  Result<RunRequest> request = checkInputs(*cfg, options, args, argsBeforeDashes);
  if (!request) return fail(request.error());
  // Before anything is asked of the service: where isolation cannot be had, nothing starts.
  Result<bool> isolate = wantsIsolation(options.isolation, *cfg);
  if (!isolate) return fail(isolate.error());
  Result<std::optional<process::Isolation>> isolation = openIsolation(*isolate);
  if (!isolation) return fail(isolation.error());
  // Nothing runs inside before the session: the routing is made while the service is asked.
  if (*isolation) (*isolation)->routeAhead();

  const std::string ipType = options.iptype.empty() ? cfg->DefaultType : options.iptype;
  const api::Client client = api::New(cfg->APIURL, cfg->APIKey);
  const api::SessionCreateRequest create{
      .Country = request->country, .City = options.city, .Type = ipType, .Sticky = options.sticky};
  Result<SessionCap> cap = resolveCap(request->caps, client, ipType);
  if (!cap) return fail(cap.error());
  Result<RouteLimits> limits = parseRouteLimits(options.routes);
  if (!limits) return fail(limits.error());
  session::StartOptions start = startOptions("run", true);
  start.ByteCap = cap->bytes;

  // Before the session and the routes start their threads, so that none of them takes these signals.
  SignalRelay signals({SIGINT, SIGTERM, SIGHUP});
  // The command may name routes in its proxy user names; caps hold over all of them.
  start.PoolMeter = meter::New();
  RouteCapHook routeCap;
  const std::shared_ptr<session::RouteTable> routes =
      newRouteTable(client, create, start, *limits, request->caps.maxSpendUSD.has_value(), [&routeCap] { routeCap(); });
  start.Routes = routes;
  if (*isolation) {
    start.IsolatedListener = [&isolation](int port) { return (*isolation)->listen(port); };
    start.IsolatedRoute = [&isolation] { return (*isolation)->route(); };
  }
  Result<std::unique_ptr<session::Session>> started =
      display::whileWaiting(connectingLabel(request->country, options.city), [&] {
        return session::Start(signals.stopToken(), client, create, cfg->DefaultPort, start);
      });
  if (std::optional<int> interrupted = signals.received()) {
    // Interrupted before the command could start: close the session, then end as the
    // signal would have.
    routes->Stop();
    if (started) (void)stopWhileWaiting(**started);
    dieOfSignal(*interrupted);
  }
  if (!started) {
    routes->Stop();
    return fail(handleSessionError(started.error(), ipType, request->country, &client));
  }
  session::Session& session = **started;
  if (session.GetExitIP().empty()) {
    routes->Stop();
    (void)stopWhileWaiting(session);
    display::Error("Connection failed — no working upstream. Try again.");
    return fail("no exit IP");
  }
  session::recordRoutesIn(*routes, session);  // so that `tarnwick status` tells the routes' sessions

  inherited.closeOthersOnExec();
  const bool foreground = ownsForegroundTerminal();
  Result<ChildProcess> child = ChildProcess::Spawn(request->command, childEnvironment(session), foreground, {},
                                                   isolation->has_value() ? &**isolation : nullptr);
  if (!child) {
    routes->Stop();
    (void)session.Stop();
    return fail(child.error().wrap("failed to start command"));
  }
  // Nothing more is opened inside: the namespaces' helper ends while the command runs.
  if (*isolation) (*isolation)->endHelper();
  Result<ChildExit> exit = superviseChild(session, signals, *child, foreground, routeCap);
  const bool capped = session.Proxy().CapReached();
  const std::int64_t used = session.Meter()->CapTotal();  // over every route
  display::whileWaiting("Ending routes", [&routes] { routes->Stop(); });
  Result<api::SessionEndResponse> ended = stopWhileWaiting(session);
  if (ended) *ended = withRoutes(*ended, routes->Figures());
  if (!options.noStat) {
    std::optional<std::string> capText;
    if (capped) capText = capReachedMessage(request->caps, *cap, used, ended);
    printOutcome(request->command.front(), exit, ended, {session.StartTime, used}, capText);
  }

  if (capped) return std::optional<int>(kCapReachedStatus);
  if (!exit) return fail(exit.error());
  if (exit->code == 0) return std::optional<int>();
  return std::optional<int>(exit->code);
}

}  // namespace

Status runRun(const RunOptions& options, const std::vector<std::string>& args, std::size_t argsBeforeDashes) {
  Result<std::optional<int>> status = runSession(options, args, argsBeforeDashes);
  if (!status) return fail(status.error());
  if (*status) std::exit(**status & 0xff);  // a child ended by a signal (-1) gives 255
  return {};
}

// ---- command registration ----

void addRunCommand(CommandTree& tree) {
  RunOptions& options = tree.hold<RunOptions>();
  CLI::App& command = tree.add(
      tree.root(),
      {
          .use = "run [country] [flags] -- <command> [args...]",
          .shortHelp = "Run a command through the proxy",
          .longHelp = fmt::format(
              "Creates a proxy session, runs the command with HTTP_PROXY/HTTPS_PROXY set\n"
              "(and ALL_PROXY to the same proxy as SOCKS5), then tears down.\n"
              "Exits with the command's status (255 when a signal ended it). With --max-bytes or\n"
              "--max-spend the route closes once the session reaches the cap, the command is stopped,\n"
              "and tarnwick exits with status {}.\n"
              "\n"
              "Examples:\n"
              "  tarnwick run US -- curl https://api.ipify.org\n"
              "  tarnwick run --country DE -- python scraper.py\n"
              "  tarnwick run GB -- wget https://example.com\n"
              "  tarnwick run US --max-spend 0.50 -- ./agent.sh\n"
              "  tarnwick run US --isolate -- node agent.js",
              kCapReachedStatus, kIsolationHelp),
          .args = ArgRule::atLeast(1),
      },
      [&options, &tree](const std::vector<std::string>& args) {
        return runRun(options, args, tree.argsBeforeDashes());
      });
  addStringFlag(command, "--country", options.country, "ISO country code (e.g., US, DE, JP)");
  addStringFlag(command, "--city", options.city, "City name (best-effort)");
  addStringFlag(command, "--iptype", options.iptype, "IP type: residential (default), datacenter, or mix");
  addBoolFlag(command, "--sticky", options.sticky, "Keep same IP on reconnect");
  addBoolFlag(command, "--no-stat", options.noStat, "Suppress session summary (clean output)");
  addCapFlags(command, options.caps);
  addRouteFlags(command, options.routes);
  addIsolationFlags(command, options.isolation);
}

}  // namespace tarnwick::cli
