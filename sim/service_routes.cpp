/*
 * Maps each HTTP endpoint of the simulated API onto a SimService call. Most routes are wrapped in
 * authenticated(), which resolves the Authorization header to an account email before the handler
 * runs and replies with the refusal when that fails. /v1/version and the two /v1/auth/email routes
 * skip that step. decodeBody writes the reply itself when a body cannot be decoded, so handlers
 * simply return then. Where a route pattern has a capture, req.matches[1] carries the session id.
 */
#include "sim/service_routes.h"

#include "sim/http_reply.h"

namespace tarnwick::sim {
namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&, const std::string& email)>;

// Wraps a handler that needs the caller's account.
httplib::Server::Handler authenticated(SimService& service, Handler handler) {
  // The service is captured by reference, so it must outlive the server holding these handlers.
  return [&service, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    Answer<std::string> email = service.authenticate(req.get_header_value("Authorization"));
    if (!email) return replyRefusal(res, email.error());
    handler(req, res, *email);
  };
}

}  // namespace

void installServiceRoutes(httplib::Server& server, SimService& service) {
  server.Post("/v1/sessions/create", authenticated(service, [&service](auto& req, auto& res, auto& email) {
    if (auto body = decodeBody<api::SessionCreateRequest>(req, res)) {
      replyAnswer(res, service.createSession(email, *body));
    }
  }));
  server.Post("/v1/sessions/connect-report", authenticated(service, [&service](auto& req, auto& res, auto& email) {
    if (auto body = decodeBody<api::ConnectReport>(req, res)) {
      service.recordConnectReport(email, *body);
      // The reply is 204 with no body; recordConnectReport ignores which account sent the report.
      res.status = 204;
    }
  }));
  server.Post(R"(/v1/sessions/([^/]+)/rotate)", authenticated(service, [&service](auto& req, auto& res, auto& email) {
    // A missing iptype query parameter arrives as an empty string, which keeps the session's
    // current type.
    replyAnswer(res, service.rotateSession(email, req.matches[1], req.get_param_value("iptype")));
  }));
  server.Delete(R"(/v1/sessions/([^/]+))", authenticated(service, [&service](auto& req, auto& res, auto& email) {
    replyAnswer(res, service.endSession(email, req.matches[1]));
  }));
  server.Get(R"(/v1/sessions/([^/]+)/route-health)",
             authenticated(service, [&service](auto& req, auto& res, auto& email) {
               replyAnswer(res, service.routeHealth(email, req.matches[1]));
             }));
  server.Get("/v1/sessions", authenticated(service, [&service](auto&, auto& res, auto& email) {
    replyJson(res, 200, toJson(service.sessions(email)));
  }));
  server.Get("/v1/account/balance", authenticated(service, [&service](auto& req, auto& res, auto& email) {
    // Missing query parameters are passed on as empty strings.
    replyJson(res, 200,
              toJson(service.balance(email, req.get_param_value("type"), req.get_param_value("session_id"))));
  }));
  server.Get("/v1/account/info", authenticated(service, [&service](auto&, auto& res, auto& email) {
    replyJson(res, 200, toJson(service.account(email)));
  }));
  // Authentication is required, but the answer does not depend on the caller.
  server.Get("/v1/locations", authenticated(service, [&service](auto&, auto& res, auto&) {
    replyJson(res, 200, toJson(service.locations()));
  }));
  server.Get("/v1/version", [&service](const httplib::Request&, httplib::Response& res) {
    replyJson(res, 200, toJson(service.version()));
  });
  server.Post("/v1/auth/email", [&service](const httplib::Request& req, httplib::Response& res) {
    auto body = decodeBody<api::LoginCodeRequest>(req, res);
    if (!body) return;
    Answer<void> sent = service.sendLoginCode(*body);
    if (!sent) return replyRefusal(res, sent.error());
    // The code itself is never sent back; it reaches only the service log, when one is set.
    replyJson(res, 200, {{"sent", true}});
  });
  server.Post("/v1/auth/email/verify", [&service](const httplib::Request& req, httplib::Response& res) {
    if (auto body = decodeBody<api::LoginVerification>(req, res)) replyAnswer(res, service.verifyLogin(*body));
  });
}

}  // namespace tarnwick::sim
