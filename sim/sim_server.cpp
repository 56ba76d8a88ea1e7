/*
 * Runs the simulator's HTTP server on loopback. The constructor wires a 16-thread pool, a
 * pre-routing fault hook, the service and admin routes, a JSON error handler and optional request
 * logging. start binds the port and serves on a background thread. Faults queued in faults_ are
 * taken per path before routing, and each one either delays the request or answers it in place of
 * the route. stop shuts faults_ down before stopping the server, ending pauses that are under way,
 * and then joins the thread.
 */
#include "sim/sim_server.h"

#include <fmt/format.h>

#include <chrono>

#include "sim/admin_routes.h"
#include "sim/http_reply.h"
#include "sim/service_routes.h"

namespace tarnwick::sim {
namespace {

constexpr std::size_t kWorkerThreads = 16;

const char* reasonPhrase(int status) {
  switch (status) {
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

// Builds a plain HTML error page rather than the service's JSON refusal; for example, status 502
// gives the title "502 Bad Gateway".
std::string htmlErrorPage(int status) {
  const char* reason = reasonPhrase(status);
  return fmt::format("<html>\r\n<head><title>{0} {1}</title></head>\r\n<body>\r\n<center><h1>{0} {1}</h1></center>\r\n"
                     "</body>\r\n</html>\r\n",
                     status, reason);
}

}  // namespace

SimServer::SimServer(SimService& service, Log log, Gateway* gateway) : service_(service), log_(std::move(log)) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return applyFault(req, res);
  });
  installServiceRoutes(server_, service_);
  installAdminRoutes(server_, service_, faults_, gateway);
  // Answers without a body (no route, wrong method) get the service's error object.
  server_.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        // A body that is already present means a route replied itself, so it is left as it is.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        replyRefusal(res, Refusal{res.status, res.status == 404 ? "No such endpoint." : "Bad request.", ""});
        return httplib::Server::HandlerResponse::Handled;
      }));
  if (log_) {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      log_(fmt::format("{} {} -> {}", req.method, req.path, res.status));
    });
  }
}

SimServer::~SimServer() { stop(); }

Status SimServer::start(int port, std::function<void()> whenDone) {
  if (port == 0) {
    // bind_to_any_port returns the chosen port, or a negative value on failure.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) return fail("cannot listen on 127.0.0.1");
  } else {
    if (!server_.bind_to_port("127.0.0.1", port)) return fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
    port_ = port;
  }
  thread_ = std::thread([this, whenDone = std::move(whenDone)] {
    server_.listen_after_bind();
    finished_ = true;
    if (whenDone) whenDone();
  });
  while (!server_.is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void SimServer::stop() {
  // There is nothing to stop if start never launched the thread or the thread was already joined.
  if (!thread_.joinable()) return;
  faults_.shutdown();
  server_.stop();
  thread_.join();
}

httplib::Server::HandlerResponse SimServer::applyFault(const httplib::Request& req, httplib::Response& res) {
  // The /_sim/ admin routes are never faulted, so tests can always reach the switches.
  if (req.path.starts_with("/_sim/")) return httplib::Server::HandlerResponse::Unhandled;
  std::optional<Fault> fault = faults_.take(req.path);
  if (!fault) return httplib::Server::HandlerResponse::Unhandled;
  switch (fault->kind) {
    case FaultKind::Slow:
      // Slow and Hold only delay the request; normal routing then answers it.
      faults_.pause(fault->delay);
      return httplib::Server::HandlerResponse::Unhandled;
    case FaultKind::Hold:
      faults_.hold();
      return httplib::Server::HandlerResponse::Unhandled;
    case FaultKind::ServerError:
      res.status = fault->status;
      res.set_content(htmlErrorPage(fault->status), "text/html");
      return httplib::Server::HandlerResponse::Handled;
    case FaultKind::Unauthorized:
      replyRefusal(res, Refusal{401, "Invalid API key", "unauthorized"});
      return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace tarnwick::sim
