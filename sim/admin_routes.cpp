/*
 * Installs the simulator's admin HTTP routes. Each handler decodes a JSON body into a small struct
 * through its decodeValue overload (via decodeBody), hands the values to the SimService, Faults or
 * Gateway given at install time, and replies {"ok": true} or a refusal. The lambdas capture
 * service and faults by reference and gateway as a pointer, so all three must outlive the server
 * while it handles requests. Session routes take the session id from the first regex capture of
 * the path.
 */
#include "sim/admin_routes.h"

#include "sim/http_reply.h"

namespace tarnwick::sim {
namespace {

// The shared success body that every switch route replies with.
const api::Json kDone = {{"ok", true}};

struct Usage {
  std::int64_t up = 0;
  std::int64_t down = 0;
};

// Returns the reader's failure before looking at signs, so the negative-count check only runs once
// both fields have been read.
Status decodeValue(const api::Json& value, Usage& usage) {
  api::ObjectReader in(value);
  in.read("up", usage.up);
  in.read("down", usage.down);
  if (Status read = in.status(); !read) return read;
  if (usage.up < 0 || usage.down < 0) return fail("byte counts must not be negative");
  return {};
}

struct RouteSwitch {
  bool dead = false;
};

Status decodeValue(const api::Json& value, RouteSwitch& route) {
  api::ObjectReader in(value);
  in.read("dead", route.dead);
  return in.status();
}

struct Settings {
  std::optional<bool> sendExitIP;
  std::optional<std::string> loginCode;
  std::optional<std::string> gateway;
};

Status decodeValue(const api::Json& value, Settings& settings) {
  api::ObjectReader in(value);
  in.read("send_exit_ip", settings.sendExitIP);
  in.read("login_code", settings.loginCode);
  in.read("gateway", settings.gateway);
  return in.status();
}

struct Verdict {
  bool healthy = true;
  std::string reason;
};

Status decodeValue(const api::Json& value, Verdict& verdict) {
  api::ObjectReader in(value);
  in.read("healthy", verdict.healthy);
  in.read("reason", verdict.reason);
  return in.status();
}

struct GatewayFaultSwitch {
  std::string mode;
  // Starting value of after_bytes before the body is read into it.
  std::int64_t afterBytes = 4096;
};

Status decodeValue(const api::Json& value, GatewayFaultSwitch& fault) {
  api::ObjectReader in(value);
  in.read("mode", fault.mode);
  in.read("after_bytes", fault.afterBytes);
  if (Status read = in.status(); !read) return read;
  // Needed because switchGatewayFault casts afterBytes to std::size_t, where -1 would turn into a
  // huge byte count.
  if (fault.afterBytes < 0) return fail("after_bytes must not be negative");
  return {};
}

// Shared by the POST and DELETE fault routes. It gives 404 when no gateway runs, 500 with the
// gateway's own error text when setFault fails, and the done body otherwise. DELETE clears the
// fault by passing mode none and 0 bytes.
void switchGatewayFault(Gateway* gateway, GatewayFaultMode mode, std::int64_t afterBytes,
                        httplib::Response& res) {
  if (gateway == nullptr) return replyRefusal(res, Refusal{404, "No gateway runs here.", "not_found"});
  Status switched = gateway->setFault({mode, static_cast<std::size_t>(afterBytes)});
  if (!switched) return replyRefusal(res, Refusal{500, switched.error().text(), "internal"});
  replyJson(res, 200, kDone);
}

// Turns a service Answer into either its own refusal or the done body.
void replyDone(httplib::Response& res, const Answer<void>& done) {
  if (!done) return replyRefusal(res, done.error());
  replyJson(res, 200, kDone);
}

}  // namespace

Status decodeValue(const api::Json& value, AccountUpdate& update) {
  api::ObjectReader in(value);
  in.read("email", update.email);
  in.read("balance_usd", update.balanceUSD);
  in.read("api_key", update.apiKey);
  in.read("rates", update.rates);
  if (Status read = in.status(); !read) return read;
  // An empty email is refused even when every other field reads correctly.
  if (update.email.empty()) return fail("email required");
  return {};
}

Status decodeValue(const api::Json& value, RotationSwitch& rotation) {
  api::ObjectReader in(value);
  in.read("refuse", rotation.refuse);
  in.read("no_exit_ip", rotation.noExitIP);
  if (Status read = in.status(); !read) return read;
  // An empty refuse means no refusal. Any other value must name one of the two refusals the
  // simulator knows.
  if (!rotation.refuse.empty() && rotation.refuse != "not_found" && rotation.refuse != "no_alternatives") {
    return fail("refuse must be \"not_found\" or \"no_alternatives\"");
  }
  return {};
}

void installAdminRoutes(httplib::Server& server, SimService& service, Faults& faults, Gateway* gateway) {
  server.Get("/_sim/state", [&service](const httplib::Request&, httplib::Response& res) {
    replyJson(res, 200, service.snapshot());
  });
  server.Post("/_sim/faults", [&faults](const httplib::Request& req, httplib::Response& res) {
    Result<api::Json> json = api::parseJson(req.body);
    // A JSON syntax error and an invalid fault description both end in the same 400
    // invalid_request refusal.
    Result<Fault> fault = json ? parseFault(*json) : fail(json.error());
    if (!fault) return replyRefusal(res, Refusal{400, fault.error().text(), "invalid_request"});
    faults.add(*fault);
    replyJson(res, 200, kDone);
  });
  server.Delete("/_sim/faults", [&faults](const httplib::Request&, httplib::Response& res) {
    faults.clear();
    replyJson(res, 200, kDone);
  });
  server.Get("/_sim/faults/held", [&faults](const httplib::Request&, httplib::Response& res) {
    replyJson(res, 200, api::Json{{"held", faults.held()}});
  });
  server.Post("/_sim/faults/release", [&faults](const httplib::Request&, httplib::Response& res) {
    faults.release();
    replyJson(res, 200, kDone);
  });
  server.Post("/_sim/gateway/fault", [gateway](const httplib::Request& req, httplib::Response& res) {
    auto fault = decodeBody<GatewayFaultSwitch>(req, res);
    // When decoding fails, this handler writes no reply of its own.
    if (!fault) return;
    // The mode name is checked before the gateway. So with no gateway running, an unknown mode
    // still gives 400 rather than 404.
    Result<GatewayFaultMode> mode = gatewayFaultMode(fault->mode);
    if (!mode) return replyRefusal(res, Refusal{400, mode.error().text(), "invalid_request"});
    switchGatewayFault(gateway, *mode, fault->afterBytes, res);
  });
  server.Delete("/_sim/gateway/fault", [gateway](const httplib::Request&, httplib::Response& res) {
    switchGatewayFault(gateway, GatewayFaultMode::none, 0, res);
  });
  server.Get("/_sim/gateway/connects", [gateway](const httplib::Request&, httplib::Response& res) {
    // Unlike the fault routes, a missing gateway gives an empty targets list rather than a 404.
    replyJson(res, 200, api::Json{{"targets", gateway ? gateway->connectTargets() : std::vector<std::string>{}}});
  });
  server.Post("/_sim/accounts", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto update = decodeBody<AccountUpdate>(req, res)) {
      service.updateAccount(*update);
      replyJson(res, 200, kDone);
    }
  });
  // req.matches[1] is the single path segment captured by ([^/]+), used as the session id. For
  // example, /_sim/sessions/abc/usage passes "abc".
  server.Post(R"(/_sim/sessions/([^/]+)/usage)", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto usage = decodeBody<Usage>(req, res)) replyDone(res, service.addUsage(req.matches[1], usage->up, usage->down));
  });
  server.Post(R"(/_sim/sessions/([^/]+)/route)", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto route = decodeBody<RouteSwitch>(req, res)) replyDone(res, service.setRouteDead(req.matches[1], route->dead));
  });
  server.Post(R"(/_sim/sessions/([^/]+)/health)", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto verdict = decodeBody<Verdict>(req, res)) {
      // Copies the decoded verdict into the service's own verdict type as healthy and reason.
      replyDone(res, service.setRouteVerdict(req.matches[1], {verdict->healthy, verdict->reason}));
    }
  });
  server.Post(R"(/_sim/sessions/([^/]+)/rotation)", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto rotation = decodeBody<RotationSwitch>(req, res)) replyDone(res, service.setRotation(req.matches[1], *rotation));
  });
  server.Put("/_sim/version", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto version = decodeBody<api::VersionResponse>(req, res)) {
      service.setVersion(*version);
      replyJson(res, 200, kDone);
    }
  });
  server.Put("/_sim/locations", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto catalogue = decodeBody<api::LocationsResponse>(req, res)) {
      service.setLocations(*catalogue);
      replyJson(res, 200, kDone);
    }
  });
  server.Put("/_sim/settings", [&service](const httplib::Request& req, httplib::Response& res) {
    auto settings = decodeBody<Settings>(req, res);
    if (!settings) return;
    // Each setting is applied only when the body holds it, and absent ones keep their current
    // values. A body of {} changes nothing and still replies done.
    if (settings->sendExitIP) service.setSendExitIP(*settings->sendExitIP);
    if (settings->loginCode) service.setLoginCode(*settings->loginCode);
    if (settings->gateway) service.setGateway(*settings->gateway);
    replyJson(res, 200, kDone);
  });
}

}  // namespace tarnwick::sim
