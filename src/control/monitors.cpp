// The two background tasks of the controller: route recovery and the byte budget.
#include "common/stop_token.h"
#include "control/controller.h"
#include "control/probe.h"
#include "proxy/route_state.h"

namespace tarnwick::control {
namespace {

constexpr int kGoodProbesToRecover = 2;

}  // namespace

void Controller::monitor(StopToken context) {
  while (sleepFor(context, monitorPeriod_)) monitorTick();
}

// The probe runs only while the controller believes the route dead and the
// proxy still lets connections through, and never during an automatic
// rotation: that owns the route until it ends.
void Controller::monitorTick() {
  SessionPtr current;
  {
    std::lock_guard lock(mu_);
    if (!sess_ || healthy_ || autoRotating_) return;
    if (sess_->Proxy().RouteState() != proxy::RouteHealthy) return;
    current = sess_;
  }
  const int port = current->Port;
  const bool good = probeProxy(port, probeHost_);
  {
    std::lock_guard lock(mu_);
    if (!sess_ || autoRotating_) return;
    if (!good) {
      successCount_ = 0;
      return;
    }
    if (++successCount_ < kGoodProbesToRecover) return;
    healthy_ = true;
    successCount_ = 0;
    deadReason_.clear();
    sess_->Proxy().SetRouteHealthy();
  }
  std::string ip = session::detectExitIP(port);
  if (ip.empty()) return;
  std::lock_guard lock(mu_);
  // Only the session that was probed: the address is what its port showed.
  if (sess_ == current) sess_->SetExitIP(std::move(ip));
}

void Controller::balanceMonitor(StopToken context) {
  while (sleepFor(context, balancePeriod_)) balanceTick();
}

void Controller::balanceTick() {
  SessionPtr current;
  bool deadByDepletion = false;
  api::BalanceQuery query;
  {
    std::lock_guard lock(mu_);
    if (!sess_) return;
    current = sess_;
    deadByDepletion = deadReason_ == "depleted" && !healthy_;
    query = {sess_->Type, sess_->ID};
  }
  Result<api::BalanceResponse> balance = client_.GetBalance(query);
  if (!balance) return;
  // Once the route is dead by depletion only a new /connect opens it again.
  if (deadByDepletion || balance->ByteBudget <= 0) return;
  current->Proxy().SetBudget(current->Meter()->BytesTotal() + balance->ByteBudget);
}

}  // namespace tarnwick::control
