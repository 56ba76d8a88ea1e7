// tarnwick-gateway: the service's gateway as a stand-in on loopback, serving
// one session given by flags. Prints its address on the first line of
// standard output. SIGUSR1 marks the route dead (503 with "X-Route-Dead:
// true", open tunnels cut), SIGUSR2 makes it healthy again; SIGINT or SIGTERM
// stop it.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "sim/gateway.h"
#include "sim/gateway_asio.h"
#include "sim/gateway_static_sessions.h"

namespace {

using tarnwick::sim::Gateway;
using tarnwick::sim::GatewayConfig;
using tarnwick::sim::StaticGatewaySessions;

bool splitHostPort(const std::string& text, GatewayConfig& config) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  try {
    auto port = std::stoul(text.substr(colon + 1));
    if (port > 65535) return false;
    config.listenHost = text.substr(0, colon);
    config.listenPort = static_cast<std::uint16_t>(port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

/// Serves until SIGINT or SIGTERM; SIGUSR1 and SIGUSR2 switch the route.
void waitForSignals(asio::io_context& io, asio::signal_set& signals, Gateway& gateway) {
  std::function<void(const std::error_code&, int)> onSignal = [&](const std::error_code& ec, int signal) {
    if (ec || signal == SIGINT || signal == SIGTERM) return;
    gateway.setRouteDead(signal == SIGUSR1);
    signals.async_wait(onSignal);
  };
  signals.async_wait(onSignal);
  io.run();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Gateway stand-in on loopback for one session"};
  std::string listen = "127.0.0.1:0";
  std::string token;
  std::string exitIP = "203.0.113.7";
  std::int64_t budget = 0;
  GatewayConfig config;
  app.add_option("--listen", listen, "loopback address and port to listen on")->capture_default_str();
  app.add_option("--token", token, "the session's gateway token")->required();
  app.add_option("--exit-ip", exitIP, "the session's exit IP")->capture_default_str();
  app.add_option("--budget", budget, "bytes the session may relay; 0 or less means no limit")
      ->capture_default_str();
  app.add_option("--echo-host", config.echoHost, "host name of the echo endpoint")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tarnwick-gateway: %s\n", e.what());
    return 2;
  }
  if (!splitHostPort(listen, config)) {
    std::fprintf(stderr, "tarnwick-gateway: --listen wants host:port, got \"%s\"\n", listen.c_str());
    return 2;
  }
  if (token.empty()) {
    std::fprintf(stderr, "tarnwick-gateway: --token must not be empty\n");
    return 2;
  }

  // Catch the signals before the address is printed, so that whoever reads it may signal at once.
  asio::io_context io(1);
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGUSR1);
  signals.add(SIGUSR2);
  auto sessions = std::make_shared<StaticGatewaySessions>(token, exitIP, budget > 0 ? budget : -1);
  Gateway gateway(config, sessions);
  auto address = gateway.start();
  if (!address) {
    std::fprintf(stderr, "tarnwick-gateway: %s\n", address.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", address->c_str());
  std::fflush(stdout);
  waitForSignals(io, signals, gateway);
  gateway.stop();
  return 0;
}
