// The controller's life: construction, the server and its routes, the
// monitors' threads, and stopping.
#include "control/controller.h"

#include <httplib.h>

#include "common/joining_thread.h"
#include "common/settings.h"
#include "common/stop_token.h"
#include "common/stoppable_condition.h"
#include "control/handed_listener_server.h"
#include "control/replies.h"
#include "control/secret.h"

namespace tarnwick::control {
namespace {

// Requests run at the same time: a /connect may wait a minute and a
// /rotate-and-wait half of one while the prompt keeps asking /route-check.
// Each connection carries one request, so a worker is busy only while a
// request is under way.
constexpr std::size_t kRequestThreads = 32;

}  // namespace

std::unique_ptr<Controller> NewController(api::Client client, config::Config cfg) {
  return std::unique_ptr<Controller>(new Controller(std::move(client), std::move(cfg)));
}

Controller::Controller(api::Client client, config::Config cfg)
    : client_(std::move(client)),
      cfg_(std::move(cfg)),
      server_(std::make_unique<httplib::Server>()),
      connectTimeout_(settings::ExitIPTimeout()),
      secret_(NewSecret().value_or("")),
      monitorPeriod_(settings::MonitorPeriod()),
      balancePeriod_(settings::BalancePeriod()),
      probeHost_(settings::ProbeHost()) {}

Controller::~Controller() {
  Stop();
  // The session's proxy may still call the hooks until it has stopped: end
  // it while every member they touch is alive.
  SessionPtr current;
  {
    std::lock_guard lock(mu_);
    current = std::exchange(sess_, nullptr);
  }
}

Result<int> Controller::Start() {
  if (secret_.empty()) return fail("control server: no cryptographic random source");
  loadCountries();
  registerRoutes(*server_);
  ctrlPort_ = server_->bind_to_any_port("127.0.0.1");
  if (ctrlPort_ < 0) return fail("control server: cannot listen on 127.0.0.1");
  if (Status inside = serveInside(); !inside) return fail(inside.error().wrap("control server"));
  StopToken context;
  {
    std::lock_guard lock(mu_);
    stopped_ = false;
    context = cancel_.get_token();
  }
  serving_ = std::thread([this] {
    server_->listen_after_bind();
    servingEnded_ = true;
  });
  // stop() only reaches a server that runs; wait for it so Stop never misses it.
  while (!server_->is_running() && !servingEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  monitorThread_ = JoiningThread([this, context] { monitor(context); });
  balanceThread_ = JoiningThread([this, context] { balanceMonitor(context); });
  return ctrlPort_;
}

void Controller::SetIsolatedListener(std::function<Result<UniqueFd>(int port)> opener) {
  isolatedListener_ = std::move(opener);
}

void Controller::SetIsolatedRoute(std::function<Result<redirect::NamespaceListeners>()> route) {
  isolatedRoute_ = std::move(route);
}

Status Controller::serveInside() {
  if (!isolatedListener_) return {};
  Result<UniqueFd> listener = isolatedListener_(ctrlPort_);
  if (!listener) return fail(listener.error().wrap("listen in the isolated network"));
  if (!listener->valid()) return {};  // the commands reach the server's own listener (macOS)
  insideServer_ = std::make_unique<HandedListenerServer>();
  registerRoutes(*insideServer_);
  const int fd = listener->release();
  insideServing_ = std::thread([this, fd] {
    insideServer_->serveHanded(fd);
    insideServingEnded_ = true;
  });
  // As for the main server: stop() only reaches a server that runs.
  while (!insideServer_->is_running() && !insideServingEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void Controller::loadCountries() {
  validCountries_.clear();
  Result<api::LocationsResponse> catalogue = client_.GetLocations();
  if (!catalogue || !catalogue->Locations) return;
  for (const api::Location& location : *catalogue->Locations) {
    validCountries_[location.Country] = location.CountryName;
  }
}

void Controller::registerRoutes(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  server.set_keep_alive_max_count(1);
  // The secret is checked before routing, so that without it even an
  // unknown path learns nothing but 403.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (SecretMatches(req.get_header_value(kSecretHeader), secret_))
      return httplib::Server::HandlerResponse::Unhandled;
    replyText(res, 403, "ERROR Forbidden.\n");
    return httplib::Server::HandlerResponse::Handled;
  });

  using Handler = void (Controller::*)(const httplib::Request&, httplib::Response&);
  auto anyMethod = [this, &server](const char* path, Handler handler) {
    auto call = [this, handler](const httplib::Request& req, httplib::Response& res) {
      (this->*handler)(req, res);
    };
    server.Get(path, call);
    server.Post(path, call);
    server.Put(path, call);
    server.Patch(path, call);
    server.Delete(path, call);
    server.Options(path, call);
  };
  anyMethod("/connect", &Controller::httpConnect);
  anyMethod("/disconnect", &Controller::httpDisconnect);
  anyMethod("/rotate", &Controller::httpRotate);
  anyMethod("/status", &Controller::httpStatus);
  anyMethod("/healthcheck", &Controller::httpHealthCheck);
  anyMethod("/route-check", &Controller::httpRouteCheck);
  anyMethod("/rotate-and-wait", &Controller::httpRotateAndWait);
  anyMethod("/countries", &Controller::httpCountries);
  anyMethod("/balance", &Controller::httpBalance);
}

void Controller::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cancel_.request_stop();
  // Waits for the requests under way; they give up their waits on the cancelled context.
  server_->stop();
  if (serving_.joinable()) serving_.join();
  if (insideServer_) insideServer_->stop();
  if (insideServing_.joinable()) insideServing_.join();
  if (monitorThread_.joinable()) monitorThread_.join();
  if (balanceThread_.joinable()) balanceThread_.join();
}

std::optional<api::SessionEndResponse> Controller::StopAndDisconnect() {
  Stop();
  SessionPtr current;
  {
    std::lock_guard lock(mu_);
    current = std::exchange(sess_, nullptr);
  }
  if (!current) return std::nullopt;
  Result<api::SessionEndResponse> ended = current->Stop();
  if (!ended) return std::nullopt;
  return current->chainTotals(*ended);
}

bool Controller::sleepFor(StopToken context, std::chrono::milliseconds period) {
  std::mutex sleeping;
  StoppableCondition wake;
  std::unique_lock lock(sleeping);
  return !wake.wait_for(lock, context, period, [] { return false; }) && !context.stop_requested();
}

}  // namespace tarnwick::control
