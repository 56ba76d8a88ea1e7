// Starting a session: port, service session, proxy, registry file, exit IP
// and the connect report.
#include <atomic>
#include <chrono>

#include "common/settings.h"
#include "common/stop_token.h"
#include "display/display.h"
#include "redirect/namespace_traffic.h"
#include "session/port_probe.h"
#include "session/session.h"

namespace tarnwick::session {
namespace {

constexpr auto kDefaultExitIPWait = std::chrono::seconds(45);

std::chrono::milliseconds exitIPWait(const StartOptions& options) {
  return options.ExitIPTimeout > std::chrono::milliseconds::zero()
             ? options.ExitIPTimeout
             : std::chrono::milliseconds(kDefaultExitIPWait);
}

// Programs that honour the proxy variables keep the route either way; the
// others are refused where the kernel does not let the namespace redirect
// them. Said once per process, not at every /connect.
void routeInside(proxy::Server& proxy, const std::function<Result<redirect::NamespaceListeners>()>& route) {
  static std::atomic<bool> warned{false};
  Result<redirect::NamespaceListeners> listeners = route();
  if (listeners) {
    proxy.AddRedirectListeners(redirect::namespaceTraffic(std::move(*listeners)));
  } else if (!warned.exchange(true)) {
    display::Warn(
        "Programs that ignore the proxy settings will be refused: their connections cannot be routed "
        "here ({})",
        listeners.error().text());
  }
}

}  // namespace

Result<std::unique_ptr<Session>> Start(StopToken parent, const api::Client& client,
                                       const api::SessionCreateRequest& request, int port,
                                       const StartOptions& options) {
  Result<int> probed = probePort(port);
  if (!probed) return fail(probed.error());
  Result<api::SessionCreateResponse> answer = client.CreateSession(request);
  if (!answer) return fail(answer.error());
  return startWithResponse(std::move(parent), client, *answer, *probed, options);
}

Result<std::unique_ptr<Session>> startWithResponse(StopToken parent, const api::Client& client,
                                                   const api::SessionCreateResponse& answer, int port,
                                                   const StartOptions& options) {
  // The service session exists from here on: a start that fails ends it,
  // so that no lease is left open with nobody to stop it.
  Result<int> probed = probePort(port);
  if (!probed) {
    (void)client.EndSession(answer.SessionID);
    return fail(probed.error());
  }

  std::shared_ptr<meter::Meter> meter = meter::New(options.PoolMeter);
  std::unique_ptr<Session> session(new Session(client, meter));
  session->proxy_ = proxy::NewServer({.Port = *probed,
                                      .GatewayAddr = answer.Gateway.Endpoint,
                                      .GatewayTLS = gatewayNeedsTLS(answer.Gateway.Endpoint),
                                      .GatewayToken = answer.Gateway.Token,
                                      .Meter = meter,
                                      .ByteBudget = answer.ByteBudget,
                                      .ByteCap = options.ByteCap,
                                      .TrackRelays = options.TrackRelays,
                                      .IdleTimeout = settings::TunnelIdleTimeout(),
                                      .AnswerTimeout = settings::TunnelIdleTimeout(),
                                      .IoThreads = options.IoThreads.value_or(settings::ProxyThreads()),
                                      .SpareConnections = options.SpareConnections.value_or(settings::GatewaySpares())});
  if (options.IsolatedListener) {
    Result<UniqueFd> inside = options.IsolatedListener(*probed);
    if (!inside) {
      (void)client.EndSession(answer.SessionID);
      return fail(inside.error().wrap("listen in the isolated network"));
    }
    // None where the commands share this system's loopback (macOS).
    if (inside->valid()) session->proxy_->AddListener(std::move(*inside));
    session->Isolated = true;
    if (options.IsolatedRoute) routeInside(*session->proxy_, options.IsolatedRoute);
  }
  session->proxy_->Routes = options.Routes;
  session->parentLink_.emplace(parent, Session::ParentStop{&session->stop_});
  session->ID = answer.SessionID;
  session->Country = answer.Country;
  session->City = answer.City;
  session->Type = answer.Type;
  session->Mode = options.Mode;
  session->Registered = options.Registered;
  session->exitIP_ = answer.ExitIP;
  session->Gateway = answer.Gateway;
  session->Port = *probed;
  session->StartTime = std::chrono::system_clock::now();
  session->BalanceUSD = answer.BalanceUSD;
  session->LowBalance = answer.LowBalance;
  session->wireProxyCallbacks();

  if (Status written = session->writeInfoFile(); !written) {
    session->stop_.request_stop();
    (void)client.EndSession(answer.SessionID);
    return fail(written.error().wrap("write session file"));
  }
  // The proxy serves on threads of its own; when it cannot listen the
  // session lives on without it, and the exit-IP lookup below fails.
  if (Status serving = session->proxy_->Start(session->stop_.get_token()); !serving)
    session->removeInfoFile();

  auto began = std::chrono::steady_clock::now();
  if (session->GetExitIP().empty()) {
    std::string ip = detectExitIPRetry(session->Port, exitIPWait(options), session->stop_.get_token());
    if (!ip.empty()) session->SetExitIP(std::move(ip));
  }
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);

  bool found = !session->GetExitIP().empty();
  client.ReportSessionConnect(session->ID, session->Country, session->Type, found, elapsed.count(),
                              found ? "" : "no exit IP after timeout");
  return session;
}

}  // namespace tarnwick::session
