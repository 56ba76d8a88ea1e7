// tarnwick-sim: a local stand-in for the tarnwick service, for tests and
// demonstrations only. It serves the service's API from memory on 127.0.0.1.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/version.h"
#include "sim/gateway.h"
#include "sim/live_gateway_sessions.h"
#include "sim/service.h"
#include "sim/sim_server.h"

namespace {

using tarnwick::Result;
using tarnwick::sim::Seed;
using tarnwick::sim::SeedAccount;

// Values taken from the command line; empty strings and false flags leave the seed as loaded,
// because buildSeed applies only what was set.
struct Options {
  int port = 0;
  std::string seedPath = TARNWICK_SIM_SEED;
  std::string gateway;
  std::string loginCode;
  std::vector<std::string> accounts;
  std::string latest;
  std::string minRequired;
  std::string changelogURL;
  bool noExitIP = false;
  bool noGateway = false;
  bool quiet = false;
};

// One write per line, so that lines from request threads do not interleave.
void logLine(const std::string& line) {
  std::cerr << ("tarnwick-sim: " + line + "\n") << std::flush;
}

// "EMAIL:KEY[:BALANCE]"
Result<SeedAccount> parseAccount(const std::string& text) {
  // The e-mail is the text before the first colon and must not be empty. The key runs up to a
  // second colon, so 'a@b:k1:2.5' gives key 'k1' and balance 2.5, while 'a@b:k1' keeps the default
  // balance.
  auto first = text.find(':');
  if (first == std::string::npos || first == 0) return tarnwick::fail("--account wants EMAIL:KEY[:BALANCE]: " + text);
  SeedAccount account;
  account.Email = text.substr(0, first);
  std::string rest = text.substr(first + 1);
  auto second = rest.find(':');
  account.APIKey = rest.substr(0, second);
  if (account.APIKey.empty()) return tarnwick::fail("--account wants EMAIL:KEY[:BALANCE]: " + text);
  if (second != std::string::npos) {
    try {
      std::size_t used = 0;
      // stod stops at the first character it cannot read, so comparing the characters used with
      // the rest's length refuses input such as '2.5x'; an empty balance makes stod itself throw.
      account.BalanceUSD = std::stod(rest.substr(second + 1), &used);
      if (used != rest.size() - second - 1) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      return tarnwick::fail("--account balance is not a number: " + text);
    }
  }
  return account;
}

// Flags are laid over the loaded seed: --account entries are appended after the seed's own
// accounts, and each non-empty option replaces its seed field.
Result<Seed> buildSeed(const Options& options) {
  Result<Seed> seed = tarnwick::sim::loadSeed(options.seedPath);
  if (!seed) return seed;
  for (const std::string& text : options.accounts) {
    Result<SeedAccount> account = parseAccount(text);
    // The first bad --account ends the build with its error.
    if (!account) return tarnwick::fail(account.error());
    seed->Accounts.push_back(*account);
  }
  if (!options.gateway.empty()) seed->Gateway = options.gateway;
  if (!options.loginCode.empty()) seed->LoginCode = options.loginCode;
  // This program's own version fills an empty latest version before --latest is applied, so the
  // flag still wins.
  if (seed->Version.Latest.empty()) seed->Version.Latest = tarnwick::cli::Version();
  if (!options.latest.empty()) seed->Version.Latest = options.latest;
  if (!options.minRequired.empty()) seed->Version.MinRequired = options.minRequired;
  if (!options.changelogURL.empty()) seed->Version.ChangelogURL = options.changelogURL;
  if (options.noExitIP) seed->SendExitIP = false;
  return seed;
}

// "HOST:PORT" of the gateway to run; the host must be a loopback address.
Result<tarnwick::sim::GatewayConfig> gatewayConfig(const std::string& endpoint) {
  auto colon = endpoint.rfind(':');
  tarnwick::sim::GatewayConfig config;
  try {
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument("no port");
    std::size_t used = 0;
    int port = std::stoi(endpoint.substr(colon + 1), &used);
    if (used != endpoint.size() - colon - 1 || port < 0 || port > 65535) throw std::out_of_range("port");
    config.listenHost = endpoint.substr(0, colon);
    config.listenPort = static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
    return tarnwick::fail("--gateway wants HOST:PORT: " + endpoint);
  }
  return config;
}

void addFlags(CLI::App& app, Options& options) {
  app.add_option("--port", options.port, "Port on 127.0.0.1; 0 picks a free one")->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--seed", options.seedPath, "Seed file: accounts, catalogue, version answer")->capture_default_str();
  app.add_option("--gateway", options.gateway,
                 "Loopback HOST:PORT to run the gateway on, handed to new sessions; port 0 picks a free one "
                 "(default: the seed's)");
  app.add_flag("--no-gateway", options.noGateway, "Run no gateway; hand out the --gateway endpoint as it is");
  app.add_option("--login-code", options.loginCode, "The one login code accepted (default: a random code per request, logged)");
  app.add_option("--account", options.accounts, "Extra account EMAIL:KEY[:BALANCE] (repeatable)");
  app.add_option("--latest", options.latest, "Latest version in the version answer");
  app.add_option("--min-required", options.minRequired, "Minimum required version in the version answer");
  app.add_option("--changelog-url", options.changelogURL, "Changelog URL in the version answer");
  app.add_flag("--no-exit-ip", options.noExitIP, "Leave the exit IP out of session answers");
  app.add_flag("--quiet", options.quiet, "Log only login codes, not every request");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tarnwick-sim: a local stand-in for the tarnwick service, for tests and demonstrations only.\n"
      "It answers the service's API from memory on 127.0.0.1 and prints its URL on the first line,\n"
      "then runs the sessions' gateway and prints its HOST:PORT on the second.\n"
      "Switches for tests live under /_sim/ on the same port (see sim/README.md).",
      "tarnwick-sim"};
  Options options;
  addFlags(app, options);
  // CLI11_PARSE returns from main itself when parsing fails or help is asked for.
  CLI11_PARSE(app, argc, argv);

  Result<Seed> seed = buildSeed(options);
  if (!seed) {
    logLine(seed.error().text());
    return 1;
  }

  // SIGINT and SIGTERM are taken by sigwait below, in this thread only.
  sigset_t stopSignals;
  // The mask is set before anything else starts; threads created afterwards inherit it, so the
  // stop signals are left to the sigwait below.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, writing to a connection the peer has closed gives an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // With --no-gateway this endpoint, from the seed or --gateway, is handed out unchanged.
  std::string gatewayEndpoint = seed->Gateway;
  tarnwick::sim::SimService service(std::move(*seed), logLine);
  std::optional<tarnwick::sim::Gateway> gateway;
  if (!options.noGateway) {
    Result<tarnwick::sim::GatewayConfig> config = gatewayConfig(gatewayEndpoint);
    if (!config) {
      logLine(config.error().text());
      return 1;
    }
    // The gateway finds sessions through the service itself, by their gateway tokens.
    gateway.emplace(*config, std::make_shared<tarnwick::sim::LiveGatewaySessions>(service));
    Result<std::string> address = gateway->start();
    if (!address) {
      logLine("gateway: " + address.error().text());
      return 1;
    }
    // start gives the address actually bound, which differs from the configured one when port 0
    // asked for a free port; the service is told so that new sessions name the real endpoint.
    gatewayEndpoint = *address;
    service.setGateway(gatewayEndpoint);
  }
  // With --quiet the server gets an empty Log, while the service keeps logging, so login codes
  // still appear.
  tarnwick::sim::SimServer server(service, options.quiet ? tarnwick::sim::SimServer::Log{} : logLine,
                                  gateway ? &*gateway : nullptr);
  std::atomic<bool> stopping{false};
  // Unless a stop is already under way, the callback raises SIGTERM against this process so the
  // sigwait below returns rather than waiting forever.
  tarnwick::Status started = server.start(options.port, [&stopping] {
    if (!stopping) kill(getpid(), SIGTERM);  // wakes sigwait when serving failed
  });
  if (!started) {
    logLine(started.error().text());
    return 1;
  }
  // The URL and the gateway endpoint are the first two lines on stdout, flushed at once for a
  // process that reads them through a pipe.
  std::printf("%s\n%s\n", server.url().c_str(), gatewayEndpoint.c_str());
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives; stopping is set next so a callback run during shutdown
  // does not signal again.
  sigwait(&stopSignals, &received);
  stopping = true;
  if (gateway) gateway->stop();
  server.stop();
  logLine("stopped");
  return 0;
}
