// tarnwick-bench-proxy: tarnwick's local proxy with a fixed gateway and
// token, for the benchmark. Prints its address on the first line of standard
// output and serves until SIGINT or SIGTERM.

#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>

#include "common/settings.h"
#include "meter/meter.h"
#include "proxy/server.h"

namespace {

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  raiseDescriptorLimit();
  CLI::App app{"tarnwick's local proxy with a fixed gateway, for the benchmark"};
  tarnwick::proxy::ServerConfig config;
  app.add_option("--gateway", config.GatewayAddr, "gateway host:port")->required();
  app.add_option("--token", config.GatewayToken, "gateway token")->required();
  app.add_option("--port", config.Port, "local port; 0 picks one")->capture_default_str();
  app.add_option("--threads", config.IoThreads, "serving threads; 0 takes the product's default")->capture_default_str();
  config.SpareConnections = tarnwick::settings::GatewaySpares();
  app.add_option("--spares", config.SpareConnections, "warm gateway connections; 0 keeps none")
      ->capture_default_str();
  app.add_flag("--tls", config.GatewayTLS, "reach the gateway over TLS (trust through SSL_CERT_FILE)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tarnwick-bench-proxy: %s\n", e.what());
    return 2;
  }
  config.Meter = tarnwick::meter::New();

  // The serving threads inherit a mask without these; only sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = tarnwick::proxy::NewServer(config);
  auto started = server->Start();
  if (!started) {
    std::fprintf(stderr, "tarnwick-bench-proxy: %s\n", started.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", server->Addr().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server->Stop();
  return 0;
}
