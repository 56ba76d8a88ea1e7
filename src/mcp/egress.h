#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.h"
#include "common/stop_token.h"
#include "config/config.h"
#include "mcp/tool_result.h"
#include "session/caps.h"
#include "session/route_table.h"
#include "session/session.h"

namespace tarnwick::mcp {

/// The tools over the service: the catalogue and balance, and one route at a time
/// (a session with its local proxy) that connect opens, rotate moves, fetch uses and
/// disconnect ends. The caps hold over the object's whole life, across routes.
///
/// Tools run on one thread (the stdio loop's). The session's proxy events arrive on
/// its own threads; they only note the event and call `wake`, and the loop's thread
/// then calls `checkRoute`.
class Egress final : public ToolRunner {
 public:
  /// `client` is none without an API key. `stop` gives up waits (a signal arrived).
  Egress(config::Config cfg, std::optional<api::Client> client, session::Caps caps, StopToken stop,
         std::function<void()> wake);
  ~Egress() override;
  Egress(const Egress&) = delete;
  Egress& operator=(const Egress&) = delete;

  ToolResult run(std::string_view tool, const Json& arguments) override;
  /// Ends the route when its cap has been reached (the proxy already refuses traffic).
  void checkRoute();
  /// Ends the route, if any, with the service, and writes its summary on standard error.
  void shutdown();

 private:
  ToolResult listCountries();
  ToolResult listCities(const Json& arguments);
  ToolResult balance();
  ToolResult connect(const Json& arguments);
  ToolResult rotate();
  ToolResult status();
  ToolResult disconnect();
  ToolResult fetch(const Json& arguments);

  /// The caps left for a new route, or why none is left.
  [[nodiscard]] Result<session::Caps> remainingCaps() const;
  /// Ends the current route; its figures, summed over the chain, or the error.
  Result<api::SessionEndResponse> endRoute();
  void watch(session::Session& session);
  [[nodiscard]] std::string deadReason() const;
  [[nodiscard]] std::int64_t routeBytes() const;
  [[nodiscard]] std::optional<double> routeCostEstimate() const;

  config::Config cfg_;
  std::optional<api::Client> client_;
  session::Caps caps_;
  StopToken stop_;
  std::function<void()> wake_;

  // Of every route ended so far: the service's figures.
  std::int64_t spentBytes_ = 0;
  double spentUSD_ = 0;
  /// Set once a cap is used up: why no route opens any more.
  std::string capReached_;

  // The current route.
  session::SessionCap cap_;
  double ratePerGB_ = 0;  ///< 0 when unknown

  mutable std::mutex eventsMu_;  // guards the two below; taken on the proxy's threads
  std::uint64_t generation_ = 0;
  std::string deadReason_;

  // The routes fetch names by country and city through the current route's proxy;
  // stopped before the route's session ends.
  std::shared_ptr<session::RouteTable> routes_;
  std::unique_ptr<session::Session> session_;
};

}  // namespace tarnwick::mcp
