// /healthcheck, /route-check and /rotate-and-wait: the route as the shell
// sees it, and the automatic rotation that repairs it.
#include <httplib.h>

#include "common/stop_token.h"
#include "control/controller.h"
#include "control/replies.h"
#include "proxy/route_state.h"

namespace tarnwick::control {
namespace {

using namespace std::chrono_literals;

// How long a /rotate-and-wait that finds a rotation under way waits before answering "failed".
constexpr auto kLongestRotationWait = 30s;
constexpr auto kAutoRotateExitIPWait = 15s;
constexpr const char* kDepleted = "depleted";

// Only "depleted" is passed to the shell; any other reason, empty included, becomes plain "dead".
std::string deadAnswer(const std::string& reason) {
  return reason == kDepleted ? "dead depleted" : "dead";
}

}  // namespace

void Controller::httpHealthCheck(const httplib::Request&, httplib::Response& res) {
  std::string answer;
  {
    std::lock_guard lock(mu_);
    if (!sess_) {
      answer = "none";
    } else if (autoRotating_) {
      answer = "rotating";
    } else if (healthy_) {
      answer = "ok " + sess_->GetExitIP();
    } else {
      answer = deadAnswer(deadReason_);
    }
  }
  replyRouteAnswer(res, answer);
}

void Controller::httpRouteCheck(const httplib::Request&, httplib::Response& res) {
  SessionPtr current;
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (!sess_) return replyRouteAnswer(res, "none");
    if (autoRotating_) return replyRouteAnswer(res, "rotating");
    if (!healthy_) return replyRouteAnswer(res, deadAnswer(deadReason_));
    current = sess_;
    id = sess_->ID;
  }
  // The proxy's local state is consulted first, so a dead or depleted route is reported without a
  // service call.
  switch (current->Proxy().RouteState()) {
    case proxy::RouteDepleted:
      markDead(*current, kDepleted);
      return replyRouteAnswer(res, "dead depleted");
    case proxy::RouteDead:
      markDead(*current, "connection_failed");
      return replyRouteAnswer(res, "dead");
    default:
      break;
  }

  // The service is asked only when traffic moved or a relay ended since it was last asked.
  const std::int64_t total = current->Meter()->BytesTotal();
  bool due = false;
  {
    std::lock_guard lock(mu_);
    // For example, a total of 5000 bytes against a lastCheckedBytes_ of 5000, with no pending
    // verify, skips the service and answers "ok".
    due = needsRouteVerify_ || total != lastCheckedBytes_;
  }
  if (due) {
    Result<api::RouteHealthResponse> verdict = client_.GetSessionRouteHealth(id);
    // A failed service call answers "dead" but leaves the controller's state and the check markers
    // untouched, so the next check asks again.
    if (!verdict) return replyRouteAnswer(res, "dead");
    {
      std::lock_guard lock(mu_);
      needsRouteVerify_ = false;
      lastCheckedBytes_ = total;
    }
    if (!verdict->Healthy) {
      markDead(*current, verdict->Reason);
      return replyRouteAnswer(res, deadAnswer(verdict->Reason));
    }
  }
  std::string answer;
  {
    std::lock_guard lock(mu_);
    // sess_ may have become empty while the lock was released, giving "ok " with no address.
    answer = "ok " + (sess_ ? sess_->GetExitIP() : std::string());
  }
  replyRouteAnswer(res, answer);
}

void Controller::markDead(session::Session& session, const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    // A verdict about a session that is no longer current changes nothing.
    if (!sess_ || sess_->ID != session.ID) return;
    healthy_ = false;
    deadReason_ = reason;
  }
  if (reason == kDepleted) {
    session.Proxy().SetRouteDepleted();
  } else {
    session.Proxy().SetRouteDead(false);
  }
}

// The request's context is the controller's background context: cpp-httplib
// does not tell a handler that its client went away, so a waiting request
// ends at its time limit or when the controller stops.
void Controller::httpRotateAndWait(const httplib::Request& req, httplib::Response& res) {
  // Other methods get 405 and have no effect.
  if (req.method != "POST") return replyText(res, 405, "POST required\n");
  StopToken context;
  {
    std::unique_lock lock(mu_);
    context = cancel_.get_token();
    if (!sess_) return replyText(res, 200, "failed");
    // A running rotation is joined as a waiter, never started twice; rotationWaiters_ counts these
    // waiters.
    if (autoRotating_) {
      // Another request rotates: report its outcome.
      const auto deadline = std::chrono::steady_clock::now() + kLongestRotationWait;
      ++rotationWaiters_;
      // The wait releases mu_. It ends false on a stop or after 30 s, and then the answer is
      // "failed".
      const bool finished =
          rotationDone_.wait_until(lock, context, deadline, [this] { return !autoRotating_; });
      --rotationWaiters_;
      return replyText(res, 200, finished ? rotationOutcomeLocked() : "failed");
    }
    autoRotating_ = true;
    // The flag and the proxy's rotating state change under one lock, so /healthcheck and the
    // monitor see the rotation before the service call.
    sess_->Proxy().SetRouteRotating();
  }
  autoRotateWithContext(context);
  std::string outcome;
  {
    std::lock_guard lock(mu_);
    autoRotating_ = false;
    outcome = rotationOutcomeLocked();
  }
  rotationDone_.notify_all();
  replyText(res, 200, outcome);
}

std::string Controller::rotationOutcomeLocked() const {
  return healthy_ && sess_ ? "ok " + sess_->GetExitIP() : "failed";
}

void Controller::autoRotateWithContext(StopToken context) {
  SessionPtr noted;
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (!sess_) return;
    noted = sess_;
    id = sess_->ID;
  }
  if (context.stop_requested()) return;

  Result<api::SessionCreateResponse> answer = client_.RotateSession(id);
  if (!answer) {
    std::lock_guard lock(mu_);
    // The route is marked dead only if the rotated session is still current; healthy_ and
    // deadReason_ stay as they were.
    if (sess_ == noted) sess_->Proxy().SetRouteDead(false);
    return;
  }
  // This fails when noted is no longer current, and nothing else changes here.
  if (!adoptSuccessor(noted, *answer)) return;

  // The exit IP is detected through noted's own port after the swap.
  if (noted->GetExitIP().empty()) {
    std::string ip =
        session::detectExitIPRetry(noted->Port, rotationExitIPWait(kAutoRotateExitIPWait), context);
    if (!ip.empty()) noted->SetExitIP(std::move(ip));
  }
  // A stop keeps the swapped upstream but never marks the route healthy.
  if (context.stop_requested()) return;
  if (noted->GetExitIP().empty()) {
    noted->Proxy().SetRouteDead(false);
    return;
  }
  wireUpstreamCallback(*noted);
  std::lock_guard lock(mu_);
  // The route turns healthy only if the controller still runs and noted is still current.
  if (stopped_ || sess_ != noted) return;
  healthy_ = true;
  deadReason_.clear();
  successCount_ = 0;
}

}  // namespace tarnwick::control
