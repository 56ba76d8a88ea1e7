/*
 * Implements the proxy command and its stop subcommand. runConnect checks authentication, output
 * format, caps, rotation interval and route limits, and refuses to start while another headless
 * proxy is recorded; only then does it resolve and validate the country and call
 * runConnectHeadless. runConnectHeadless sets up a signal relay, a shared meter and a route table,
 * starts the session behind a spinner, prints the address and hands over to waitAndDisconnect.
 * That function blocks until a signal arrives or a cap is reached, ends the routes before the
 * session, and prints the summary. runProxyStop sends SIGTERM to each recorded proxy or MCP
 * session whose process identity still matches.
 */
#include "cli/connect.h"

#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "api/client.h"
#include "cli/headless_rotation.h"
#include "cli/load_config.h"
#include "cli/print.h"
#include "cli/printed_failure.h"
#include "cli/rotate_every.h"
#include "cli/session_duration.h"
#include "cli/session_error.h"
#include "cli/start_options.h"
#include "cli/unended_session.h"
#include "display/display.h"
#include "display/spinner.h"
#include "session/info.h"

namespace tarnwick::cli {
namespace {

using process::dieOfSignal;
using process::SignalRelay;

// Keeps only sessions with Mode "proxy": MCP routes do not block a new proxy, even though proxy
// stop ends them.
std::vector<session::Info> headlessProxies(std::vector<session::Info> sessions) {
  std::erase_if(sessions, [](const session::Info& info) { return info.Mode != "proxy"; });
  return sessions;
}

// What `proxy stop` ends: headless proxies and the routes of MCP servers, which end
// their route and exit on the signal just the same.
std::vector<session::Info> stoppableSessions(std::vector<session::Info> sessions) {
  std::erase_if(sessions,
                [](const session::Info& info) { return info.Mode != "proxy" && info.Mode != "mcp"; });
  return sessions;
}

// A headless proxy already serves this configuration directory: list it and refuse.
Status refuseSecondProxy() {
  Result<std::vector<session::Info>> sessions = session::LoadActiveSessions();
  if (!sessions) return {};  // an unreadable registry counts as empty
  const std::vector<session::Info> running = headlessProxies(std::move(*sessions));
  if (running.empty()) return {};
  display::Error("Another proxy session is already running:");
  for (const session::Info& info : running) {
    const std::string age = sessionDuration(info.StartTime);
    // The exit IP column is dropped when the record has none.
    if (info.ExitIP.empty()) {
      display::Error("  PID {} · {} · port {} · {}", info.PID, info.Country, info.Port, age);
    } else {
      display::Error("  PID {} · {} · {} · port {} · {}", info.PID, info.Country, info.ExitIP, info.Port,
                     age);
    }
  }
  display::Error("Run `tarnwick proxy stop` first.");
  // The listing is already printed, so the returned error carries only the reason.
  return fail("proxy already running");
}

// Stopping the process group with a headless proxy in it (Ctrl+C during the start)
// ends it as the signal would have, with the session closed first.
void endIfInterrupted(SignalRelay& signals, session::Session* started) {
  const std::optional<int> signal = signals.received();
  if (!signal) return;
  if (started != nullptr) (void)stopWhileWaiting(*started);
  dieOfSignal(*signal);
}

// The totals over the proxy's own route and every route, and each route's figures.
void printEndJSON(const api::SessionEndResponse& total, const std::vector<session::RouteFigures>& routes) {
  api::Json out = {{"duration_sec", total.DurationSec},
                   {"bytes_total", total.BytesTotal},
                   {"cost_usd", total.CostUSD},
                   {"balance_usd", total.BalanceUSD},
                   {"routes", routesJson(routes)}};
  printJson(out);
}

}  // namespace

Status runConnect(const ProxyOptions& options) {
  Result<config::Config> cfg = loadConfig();
  if (!cfg) return fail(cfg.error());
  if (!cfg->HasAuth()) {
    display::Error("Not authenticated. Run `tarnwick login` or use `--api-key`.");
    return fail("not authenticated");
  }
  if (Status ok = printedFailure(config::ValidateFormat(options.format, {"json", "env"})); !ok) return ok;
  Result<Caps> caps = parseCaps(options.caps);
  if (!caps) return fail(caps.error());
  // The interval is parsed here only so a bad value is refused before anything starts;
  // runConnectHeadless parses it again and keeps the result.
  if (!options.rotateEvery.empty()) {
    if (Result<std::chrono::seconds> every = parseRotateEvery(options.rotateEvery); !every) {
      return printedFailure(fail(every.error()));
    }
  }
  Result<RouteLimits> limits = parseRouteLimits(options.routes);
  if (!limits) return fail(limits.error());
  // This check comes before the country check, so a second proxy is refused even when no country
  // was given.
  if (Status ok = refuseSecondProxy(); !ok) return ok;

  // The flag overrides the config's default country; when both are empty, the proxy is refused.
  std::string country = options.country.empty() ? cfg->DefaultCountry : options.country;
  if (country.empty()) {
    display::Error("Country required. Use --country US or set default_country in config.");
    return fail("country required");
  }
  // Normalised before validation, so the validator sees the normalised form.
  country = config::NormalizeCountry(country);
  if (Status ok = printedFailure(config::ValidateCountry(country)); !ok) return ok;
  if (Status ok = printedFailure(config::ValidateIPType(options.iptype)); !ok) return ok;
  if (Status ok = printedFailure(config::ValidateCity(options.city)); !ok) return ok;
  Result<ProxyEnd> end = runConnectHeadless(*cfg, options, country, *caps, *limits);
  if (!end) return fail(end.error());
  // Every resource of the session is released by now.
  if (*end == ProxyEnd::CapReached) std::exit(kCapReachedStatus);
  return {};
}

Result<ProxyEnd> runConnectHeadless(const config::Config& cfg, const ProxyOptions& options,
                                    const std::string& country, const Caps& caps, const RouteLimits& limits) {
  // An empty --iptype falls back to the config's default type.
  const std::string ipType = options.iptype.empty() ? cfg.DefaultType : options.iptype;
  const api::Client client = api::New(cfg.APIURL, cfg.APIKey);
  const api::SessionCreateRequest request{
      .Country = country, .City = options.city, .Type = ipType, .Sticky = options.sticky};
  // cap and reached are filled in below; reached is the stop request that the route table's
  // callback and the upstream-dead hook both trigger.
  ProxyCaps capped{.caps = caps, .cap = {}, .reached = {}};
  Result<SessionCap> cap = resolveCap(caps, client, ipType);
  if (!cap) return fail(cap.error());
  capped.cap = *cap;
  session::StartOptions start = startOptions("proxy", false);
  // The session enforces the byte cap that resolveCap derived from the caps and the IP type.
  start.ByteCap = cap->bytes;
  // Before the session and the routes start their threads, so that none of them takes these signals.
  SignalRelay signals({SIGINT, SIGTERM});
  // Caps hold over the proxy's own route and every route its clients name, together.
  start.PoolMeter = meter::New();
  const std::shared_ptr<session::RouteTable> routes = newRouteTable(
      client, request, start, limits, caps.maxSpendUSD.has_value(), [&capped] { capped.reached.request_stop(); });
  start.Routes = routes;

  Result<std::unique_ptr<session::Session>> started = display::whileWaiting(
      connectingLabel(country, options.city),
      [&] { return session::Start(signals.stopToken(), client, request, cfg.DefaultPort, start); });
  endIfInterrupted(signals, started ? started->get() : nullptr);
  if (!started) {
    // The route table exists before the session, so every failure path from here on must stop it
    // explicitly.
    routes->Stop();
    return fail(handleSessionError(started.error(), ipType, country, &client));
  }
  session::Session& session = **started;

  // A session without an exit IP is stopped and reported as a failure rather than advertised.
  if (session.GetExitIP().empty()) {
    routes->Stop();
    (void)stopWhileWaiting(session);
    display::Error("Connection failed — no working upstream. Try again.");
    return fail("no exit IP");
  }
  session::recordRoutesIn(*routes, session);  // so that `tarnwick status` tells the routes' sessions
  std::optional<std::chrono::seconds> every;
  // A failed parse leaves every unset; a malformed non-empty value never reaches this point,
  // because runConnect refused it.
  if (Result<std::chrono::seconds> parsed = parseRotateEvery(options.rotateEvery); parsed) every = *parsed;
  // Before the address is out: a script may ask for a rotation as soon as it reads it.
  HeadlessRotation rotation(session, client, options.sticky, every, routes.get());
  if (options.format == "env") {
    outputEnv(session);
  } else {
    outputJSON(session, caps);
  }
  // beforeStop stops the rotation after the wait and before the routes and the session end. The
  // end-of-session JSON is printed only with --format json.
  return waitAndDisconnect(
      session, signals, capped, [&rotation] { rotation.Stop(); }, routes.get(), options.format == "json");
}

Result<ProxyEnd> waitAndDisconnect(session::Session& session, SignalRelay& signals, ProxyCaps& caps,
                                   const std::function<void()>& beforeStop, session::RouteTable* routes,
                                   bool printJson) {
  proxy::Server& proxy = session.Proxy();
  // Only an upstream drop caused by the cap turns into a stop request; any other drop is ignored
  // here.
  session.SetOnUpstreamDead([&proxy, &caps](const std::string&) {
    if (proxy.CapReached()) caps.reached.request_stop();
  });
  if (proxy.CapReached()) caps.reached.request_stop();  // before the hook was in place
  // waitUnless is true when a signal arrived, and false when the cap's stop token fired first.
  const ProxyEnd end = signals.waitUnless(caps.reached.get_token()) ? ProxyEnd::Signal : ProxyEnd::CapReached;
  // The hook is cleared before teardown because it holds proxy and caps by reference.
  session.SetOnUpstreamDead({});
  if (beforeStop) beforeStop();

  display::Blank();
  // The routes end first: none of them is left open once the proxy's own session is gone.
  std::vector<session::RouteFigures> figures;
  if (routes != nullptr) {
    display::whileWaiting("Ending routes", [routes] { routes->Stop(); });
    figures = routes->Figures();
  }
  // Read before the session stops, for the cap message and for reporting a session that failed to
  // end.
  const std::int64_t used = session.Meter()->CapTotal();  // over every route
  Result<api::SessionEndResponse> ended = stopWhileWaiting(session);
  // The summary and the cap speak of every session the rotations went through.
  if (ended) ended = session.chainTotals(*ended);
  if (!ended) {
    display::Error("Failed to disconnect. Try again.");
    reportUnendedSession(session.StartTime, used);
  } else {
    *ended = withRoutes(*ended, figures);
    display::SessionSummary("Disconnected.", ended->DurationSec, ended->BytesTotal, ended->CostUSD,
                            ended->BalanceUSD);
    if (printJson && !figures.empty()) printEndJSON(*ended, figures);  // unchanged output without routes
  }
  // The cap warning appears even when disconnecting failed; ended is passed either way.
  if (end == ProxyEnd::CapReached) display::Warn("{}", capReachedMessage(caps.caps, caps.cap, used, ended));
  // A failed disconnect takes precedence over the end reason.
  if (!ended) return fail(ended.error());
  return end;
}

// ordered_json keeps insertion order, which here is alphabetical, and the cap fields appear only
// when set. error_handler_t::replace substitutes invalid UTF-8 instead of throwing.
void outputJSON(const session::Session& session, const Caps& caps) {
  nlohmann::ordered_json out;
  out["city"] = session.City;
  out["country"] = session.Country;
  out["exit_ip"] = session.GetExitIP();
  if (caps.maxBytes) out["max_bytes"] = caps.maxBytes->bytes;
  if (caps.maxSpendUSD) out["max_spend_usd"] = *caps.maxSpendUSD;
  out["proxy_url"] = session.ProxyURL();
  out["socks_url"] = session.SocksURL();
  out["type"] = session.Type;
  printStdout(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

// Both HTTP variables get the HTTP proxy URL and ALL_PROXY gets the SOCKS URL, as lines a shell
// can eval.
void outputEnv(const session::Session& session) {
  const std::string url = session.ProxyURL();
  printStdout("export HTTP_PROXY=" + url + "\nexport HTTPS_PROXY=" + url +
              "\nexport ALL_PROXY=" + session.SocksURL() + "\n");
}

// Why a listed proxy was left running, or "" once it has been signalled (or is gone).
std::string signalProxy(const session::Info& info) {
  // Without a PID and process start time, a record cannot be matched to a live process, so it is
  // never signalled.
  if (info.PID <= 0 || info.ProcStart.empty()) {
    return "its record carries no start identity, so it cannot be confirmed as a tarnwick proxy";
  }
  // A process that now holds the same PID but is a different process is left alone.
  if (!session::isSameProcess(info)) return "";  // ended meanwhile
  // ESRCH means the process exited after the identity check, which counts as stopped; any other
  // errno becomes the reason it was left.
  if (::kill(info.PID, SIGTERM) == 0 || errno == ESRCH) return "";
  return std::strerror(errno);
}

void reportNotStopped(const session::Info& info, const std::string& why) {
  display::Warn("Not stopped: PID {} · {} · port {}: {}.", info.PID, info.Country, info.Port, why);
  display::Warn("  End that process yourself if it is yours, or remove {}.", info.File);
}

Status runProxyStop() {
  Result<std::vector<session::Info>> sessions = session::LoadActiveSessions();
  if (!sessions) {
    display::Error("Cannot read session files.");
    return fail(sessions.error());
  }
  const std::vector<session::Info> running = stoppableSessions(std::move(*sessions));
  if (running.empty()) {
    display::Info("No running proxy sessions.");
    return {};
  }
  // Every session is tried; if any is left running, the command fails after the loop.
  int stopped = 0;
  int left = 0;
  for (const session::Info& info : running) {
    if (const std::string why = signalProxy(info); !why.empty()) {
      reportNotStopped(info, why);
      ++left;
      continue;
    }
    const std::string age = sessionDuration(info.StartTime);
    if (info.ExitIP.empty()) {
      display::Info("Stopped PID {} · {} · {}", info.PID, info.Country, age);
    } else {
      display::Info("Stopped PID {} · {} · {} · {}", info.PID, info.Country, info.ExitIP, age);
    }
    ++stopped;
  }
  if (left > 0) return fail("proxy sessions not stopped");
  if (stopped == 0) display::Info("No sessions to stop.");
  return {};
}

// ---- command registration ----

void addProxyCommand(CommandTree& tree) {
  // The options live in the tree, so the reference the handler captures stays valid as long as the
  // tree does.
  ProxyOptions& options = tree.hold<ProxyOptions>();
  CLI::App& proxy = tree.add(
      tree.root(),
      {.use = "proxy",
       .shortHelp = "Start a persistent local proxy",
       .longHelp = fmt::format(
           "Starts a session and a local HTTP and SOCKS5 proxy on 127.0.0.1 (one port), prints its\n"
           "address (JSON or export lines: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY=socks5h://...) and\n"
           "serves until SIGINT or SIGTERM (or `tarnwick proxy stop`). With --max-bytes or\n"
           "--max-spend the session ends once it reaches the cap, and tarnwick exits with status {}.\n"
           "`tarnwick proxy rotate` (or --rotate-every) gives it a new exit IP on the same port.",
           kCapReachedStatus)},
      [&options](const std::vector<std::string>&) { return runConnect(options); });
  addStringFlag(proxy, "--country", options.country, "ISO country code (e.g., US, DE, JP)");
  addStringFlag(proxy, "--city", options.city, "City name (best-effort)");
  addStringFlag(proxy, "--iptype", options.iptype, "IP type: residential (default), datacenter, or mix");
  addStringFlag(proxy, "--format", options.format, "Output format: json, env");
  addBoolFlag(proxy, "--sticky", options.sticky, "Keep same IP on reconnect");
  addCapFlags(proxy, options.caps);
  addStringFlag(proxy, "--rotate-every", options.rotateEvery,
                "Rotate to a new exit IP on a timer (e.g., 90s, 10m, 1h)");
  addRouteFlags(proxy, options.routes);

  tree.add(proxy, {.use = "stop", .shortHelp = "Stop all running proxy sessions"},
           [](const std::vector<std::string>&) { return runProxyStop(); });
  addProxyRotateCommand(tree, proxy);
}

}  // namespace tarnwick::cli
