#include "session/session.h"

#include <utility>

namespace tarnwick::session {

Session::Session(const api::Client& client, std::shared_ptr<meter::Meter> meter)
    : client_(client), meter_(std::move(meter)) {}

Session::~Session() {
  parentLink_.reset();
  if (!stopped_.load()) stopProxy();
}

void Session::stopProxy() {
  stop_.request_stop();
  if (proxy_) proxy_->Stop();
}

Result<api::SessionEndResponse> Session::Stop() {
  if (ended_) return fail("session already stopped");
  // A retry after the service failed to answer only asks it again: the
  // registry file's name is shared with whatever session the process holds now.
  const bool retry = stopped_.exchange(true);
  if (!retry) stopProxy();
  Result<api::SessionEndResponse> ended = client_.EndSession(ID);
  if (!retry) removeInfoFile();
  ended_ = ended.has_value();
  return ended;
}

// The registry file is replaced in one step (written whole, renamed into place): a
// listing meanwhile sees the old record or the new one, never no session at all.
void Session::adoptSuccessor(const api::SessionCreateResponse& answer) {
  proxy_->SwapUpstream(answer.Gateway.Endpoint, gatewayNeedsTLS(answer.Gateway.Endpoint),
                       answer.Gateway.Token);
  if (answer.PrevSession) earlier_.add(*answer.PrevSession);
  std::lock_guard lock(infoMu_);  // a rewrite for the routes reads the id meanwhile
  ID = answer.SessionID;
  SetExitIP(answer.ExitIP);
  Gateway = answer.Gateway;
  if (Registered) (void)writeInfoFileLocked();
}

proxy::Server& Session::Proxy() {
  return *proxy_;
}

std::string Session::ProxyURL() const {
  return "http://127.0.0.1:" + std::to_string(Port);
}

std::string Session::SocksURL() const {
  return "socks5h://127.0.0.1:" + std::to_string(Port);
}

std::string Session::GetExitIP() const {
  std::lock_guard lock(exitIPMu_);
  return exitIP_;
}

void Session::SetExitIP(std::string ip) {
  std::lock_guard lock(exitIPMu_);
  exitIP_ = std::move(ip);
}

void Session::SetOnUpstreamDead(UpstreamDeadHook hook) {
  auto slot = hook ? std::make_shared<const UpstreamDeadHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hooksMu_);
  onUpstreamDead_ = std::move(slot);
}

void Session::SetOnExitIPUpdate(ExitIPHook hook) {
  auto slot = hook ? std::make_shared<const ExitIPHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hooksMu_);
  onExitIPUpdate_ = std::move(slot);
}

void Session::SetOnRelayDone(RelayDoneHook hook) {
  auto slot = hook ? std::make_shared<const RelayDoneHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hooksMu_);
  onRelayDone_ = std::move(slot);
}

template <class Hook>
Session::HookSlot<Hook> Session::currentHook(const HookSlot<Hook>& slot) const {
  std::lock_guard lock(hooksMu_);
  return slot;
}

// Each event reads the hook set at that moment and calls it without holding
// hooksMu_, so a hook may replace hooks or read the session freely.
void Session::wireProxyCallbacks() {
  proxy_->OnUpstreamDead = [this](const std::string& reason) {
    if (auto hook = currentHook(onUpstreamDead_)) (*hook)(reason);
  };
  proxy_->OnExitIPChanged = [this](const std::string& ip) {
    if (auto hook = currentHook(onExitIPUpdate_)) {
      (*hook)(ip);
    } else {
      SetExitIP(ip);
    }
  };
  proxy_->OnRelayDone = [this] {
    if (auto hook = currentHook(onRelayDone_)) (*hook)();
  };
}

bool gatewayNeedsTLS(std::string_view endpoint) {
  std::string_view host = endpoint.substr(0, endpoint.rfind(':'));
  return host != "localhost" && host != "127.0.0.1" && host != "::1";
}

}  // namespace tarnwick::session
