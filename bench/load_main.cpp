// tarnwick-bench-load: the benchmark's load clients and target server.
//   serve   --listen 127.0.0.1:0
//   bulk    --mode connect|http|direct|socks --proxy P --target T [--token TOKEN] [--tls-ca CA] --bytes N
//           --rounds R
//   tunnels --proxy P --target T [--token TOKEN] [--tls-ca CA] --concurrency C --count N --seconds S [--rate
//   R] hold    --proxy P --target T [--token TOKEN] --count N --parallel K --seconds S [--ping-seconds P]
// Every command ends within its time limit; results are JSON lines on standard output.

#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cstdio>

#include "load_commands.h"

namespace {

using namespace tarnwick::bench;

/// Lets this process hold as many descriptors as the hard limit allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  // Only the soft limit is raised, up to the hard one; if getrlimit or setrlimit fails, the run
  // goes on with the old limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Each subcommand that reaches a target has a RouteFlags of its own, so one subcommand's flags
// never fill another's; the strings stay raw until route() is called after parsing.
struct RouteFlags {
  std::string mode = "connect";
  std::string proxy;
  std::string target;
  std::string token;
  std::string user;
  std::string caFile;

  void addTo(CLI::App& command) {
    command.add_option("--mode", mode, "connect, http, direct or socks")->capture_default_str();
    command.add_option("--proxy", proxy, "proxy host:port");
    command.add_option("--target", target, "target host:port")->required();
    command.add_option("--token", token, "send Basic proxy credentials \"_:TOKEN\"");
    command.add_option("--proxy-user", user, "send Basic proxy credentials \"USER:TOKEN\" instead (a route name)");
    command.add_option("--tls-ca", caFile, "speak TLS to the proxy, trusting this CA");
  }

  // Throws std::invalid_argument for an unknown mode or a malformed host:port, which main turns
  // into status 2. The proxy is parsed only outside direct mode, so --proxy may be left out there,
  // and --tls-ca likewise has no effect in direct mode.
  [[nodiscard]] Route route() const {
    Route r;
    r.mode = parseMode(mode);
    if (r.mode != Mode::direct) r.proxy = parseEndpoint(proxy);
    r.target = parseEndpoint(target);
    r.proxyAuth = proxyAuthFor(token, user);
    if (!caFile.empty() && r.mode != Mode::direct) r.tls = std::make_shared<ClientTls>(caFile);
    return r;
  }
};

}  // namespace

int main(int argc, char** argv) {
  raiseDescriptorLimit();
  CLI::App app{"Load clients and target server of the tarnwick benchmark"};
  // Exactly one subcommand must be named, so exactly one of the parsed() checks below can hold.
  app.require_subcommand(1);

  std::string listen = "127.0.0.1:0";
  auto* serve = app.add_subcommand("serve", "serve the target");
  serve->add_option("--listen", listen)->capture_default_str();

  RouteFlags bulkRoute;
  // 256 << 20 is 268435456 bytes, that is 256 MiB per round.
  std::size_t bytes = 256 << 20;
  int rounds = 5;
  // bulk, tunnels, hold and reach all bind --seconds to this one variable; only the value given to
  // the chosen subcommand matters, and the default is 120.
  int seconds = 120;
  auto* bulk = app.add_subcommand("bulk", "timed downloads");
  bulkRoute.addTo(*bulk);
  bulk->add_option("--bytes", bytes)->capture_default_str();
  bulk->add_option("--rounds", rounds)->capture_default_str();
  bulk->add_option("--seconds", seconds, "limit for all rounds")->capture_default_str();

  RouteFlags tunnelRoute;
  int concurrency = 50;
  // tunnels, hold and reach share this count, as they share concurrency and seconds.
  int count = 20000;
  auto* tunnels = app.add_subcommand("tunnels", "short tunnels per second");
  tunnelRoute.addTo(*tunnels);
  tunnels->add_option("--concurrency", concurrency)->capture_default_str();
  tunnels->add_option("--count", count)->capture_default_str();
  tunnels->add_option("--seconds", seconds)->capture_default_str();
  double rate = 0;
  tunnels->add_option("--rate", rate, "tunnels per second in all; 0: as fast as they go")
      ->capture_default_str();

  RouteFlags holdRoute;
  int parallel = 100;
  auto* hold = app.add_subcommand("hold", "hold idle tunnels open");
  holdRoute.addTo(*hold);
  hold->add_option("--count", count)->capture_default_str();
  hold->add_option("--parallel", parallel)->capture_default_str();
  hold->add_option("--seconds", seconds, "limit for opening, and again for holding")->capture_default_str();
  double pingSeconds = 0;
  hold->add_option(
          "--ping-seconds", pingSeconds,
          "ask for a small answer on every held tunnel this often, and report lost tunnels; 0: hold idle")
      ->capture_default_str();

  std::string upstream;
  // With the default of 0, the delay line holds neither the first bytes nor any chunk.
  int rttMs = 0;
  auto* delay = app.add_subcommand("delay", "a delay line towards an upstream");
  delay->add_option("--listen", listen)->capture_default_str();
  delay->add_option("--upstream", upstream)->required();
  delay->add_option("--rtt-ms", rttMs, "round-trip time to add")->capture_default_str();

  std::string cert, key;
  auto* tlsFront = app.add_subcommand("tls-front", "TLS in front of an upstream");
  tlsFront->add_option("--listen", listen)->capture_default_str();
  tlsFront->add_option("--upstream", upstream)->required();
  tlsFront->add_option("--cert", cert)->required();
  tlsFront->add_option("--key", key)->required();

  RouteFlags reachRoute;
  auto* reach = app.add_subcommand("reach", "short tunnels across a distance, plain or TLS proxy");
  reachRoute.addTo(*reach);
  reach->add_option("--concurrency", concurrency)->capture_default_str();
  reach->add_option("--count", count)->capture_default_str();
  reach->add_option("--seconds", seconds)->capture_default_str();

  // route() and the run functions are called inside the try, so their exceptions also end the
  // process with a message and status 2.
  try {
    app.parse(argc, argv);
    if (delay->parsed()) return runDelay(listen, upstream, std::chrono::milliseconds(rttMs));
    if (tlsFront->parsed()) return runTlsFront(listen, upstream, cert, key);
    if (reach->parsed())
      return runReach(reachRoute.route(), reachRoute.caFile, concurrency, count,
                      std::chrono::seconds(seconds));
    if (serve->parsed()) return runServe(listen);
    if (bulk->parsed()) return runBulk(bulkRoute.route(), bytes, rounds, std::chrono::seconds(seconds));
    if (tunnels->parsed())
      return runTunnels(tunnelRoute.route(), concurrency, count, std::chrono::seconds(seconds), rate);
    if (hold->parsed())
      return runHold(holdRoute.route(), count, parallel, std::chrono::seconds(seconds),
                     std::chrono::milliseconds(static_cast<long long>(pingSeconds * 1000)));
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tarnwick-bench-load: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnwick-bench-load: %s\n", e.what());
    return 2;
  }
  // Reached only if no subcommand branch ran, which require_subcommand(1) rules out after a
  // successful parse.
  return 2;
}
