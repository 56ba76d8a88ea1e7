// /connect, /disconnect and /rotate, and the hooks that tie the current
// session's proxy events to the controller.
#include <fmt/format.h>
#include <httplib.h>

#include <cmath>

#include "common/stop_token.h"
#include "control/connect_query.h"
#include "control/controller.h"
#include "control/replies.h"
#include "control/shell_quote.h"
#include "display/summary.h"

namespace tarnwick::control {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectSecondExitIPWait = 15s;
constexpr auto kRotateExitIPWait = 20s;

constexpr const char* kConnectionFailed = "ERROR Connection failed. Try again or contact support.\n";
constexpr const char* kNotConnected = "Not connected.\n";
constexpr const char* kConnectBusy = "ERROR Another connect is in progress. Try again.\n";

const api::APIError* refusalOf(const Error& error) {
  return error.as<api::APIError>();
}

/// Money shown to the shell: rounded down to whole cents.
std::string wholeCents(double usd) {
  return fmt::format("{:.2f}", std::floor(usd * 100) / 100);
}

}  // namespace

void Controller::httpConnect(const httplib::Request& req, httplib::Response& res) {
  const api::SessionCreateRequest request = connectRequestOf(req, cfg_.DefaultType);
  const std::string& country = request.Country;
  if (country.empty()) return replyText(res, 400, "ERROR Country required. Use /connect <country>.\n");
  if (!validCountries_.empty() && !validCountries_.contains(country)) {
    return replyText(
        res, 400, fmt::format("ERROR Unknown country code: {}. Run /countries to see available.\n", country));
  }

  StopToken context;
  {
    std::lock_guard lock(mu_);
    if (connecting_) return replyText(res, 409, kConnectBusy);
    connecting_ = true;
    context = cancel_.get_token();
  }
  // One /connect at a time: two would each start a session and both answer as the current one.
  const ConnectingGuard connecting(*this);
  SessionPtr fresh;
  {
    // Until the new session is current, stopping the controller stops it
    // too (its exit-IP waits give up); afterwards it is left alone.
    StopSource attempt;
    StopCallback link(context, [&attempt] { attempt.request_stop(); });
    Result<std::unique_ptr<session::Session>> started =
        session::Start(attempt.get_token(), client_, request, 0,
                       {.TrackRelays = false,
                        .ExitIPTimeout = connectTimeout_,
                        .Mode = "",
                        .IsolatedListener = isolatedListener_,
                        .IsolatedRoute = isolatedRoute_});
    if (!started) {
      if (const api::APIError* refusal = refusalOf(started.error())) {
        return replyText(res, 200, "ERROR " + refusal->UserMessage() + "\n");
      }
      return replyText(res, 200, kConnectionFailed);
    }
    fresh = std::move(*started);
    if (fresh->GetExitIP().empty()) {
      auto wait =
          connectTimeout_ > 0ms ? connectTimeout_ : std::chrono::milliseconds(kConnectSecondExitIPWait);
      std::string ip = session::detectExitIPRetry(fresh->Port, wait, attempt.get_token());
      if (!ip.empty()) fresh->SetExitIP(std::move(ip));
    }
  }
  if (fresh->GetExitIP().empty()) {
    (void)fresh->Stop();
    return replyText(res, 200, kConnectionFailed);
  }
  wireUpstreamCallback(*fresh);
  if (!makeCurrent(fresh)) return replyText(res, 200, kConnectionFailed);

  const std::string proxyURL = fresh->ProxyURL();
  std::string reply;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    reply += fmt::format("export {}={}\n", name, proxyURL);
  }
  for (const char* name : {"ALL_PROXY", "all_proxy"}) {
    reply += fmt::format("export {}={}\n", name, fresh->SocksURL());
  }
  reply += "export NO_PROXY=localhost,127.0.0.1\n";
  reply += "export no_proxy=localhost,127.0.0.1\n";
  reply += fmt::format("export TARNWICK_SESSION_ID={}\n", shellQuote(fresh->ID));
  reply += fmt::format("export TARNWICK_COUNTRY={}\n", shellQuote(fresh->Country));
  reply += fmt::format("export TARNWICK_COUNTRY_NAME={}\n", shellQuote(countryName(fresh->Country)));
  reply += fmt::format("export TARNWICK_CITY={}\n", shellQuote(fresh->City));
  reply += fmt::format("export TARNWICK_EXIT_IP={}\n", shellQuote(fresh->GetExitIP()));
  reply += fmt::format("export TARNWICK_PORT={}\n", fresh->Port);
  if (fresh->LowBalance) reply += "LOW_BALANCE=" + wholeCents(fresh->BalanceUSD) + "\n";
  replyText(res, 200, reply);
}

Controller::ConnectingGuard::~ConnectingGuard() {
  std::lock_guard lock(controller.mu_);
  controller.connecting_ = false;
}

bool Controller::makeCurrent(const SessionPtr& fresh) {
  SessionPtr previous;
  bool accepted = false;
  {
    std::lock_guard lock(mu_);
    if (!stopped_) {
      // Whatever is current now is replaced, also a session that another
      // /connect made current meanwhile: each replaced session is ended by
      // the request that replaced it, so none is left running.
      previous = std::exchange(sess_, fresh);
      healthy_ = true;
      successCount_ = 0;
      // The last route check counted the replaced session's meter; the new one starts at zero.
      lastCheckedBytes_ = 0;
      needsRouteVerify_ = false;
      accepted = true;
    }
  }
  if (!accepted) {
    (void)fresh->Stop();
    return false;
  }
  if (previous) (void)previous->Stop();
  return true;
}

void Controller::httpDisconnect(const httplib::Request&, httplib::Response& res) {
  // Taken out first, so that no rotation moves it while it is being ended.
  SessionPtr current;
  {
    std::lock_guard lock(mu_);
    current = std::exchange(sess_, nullptr);
  }
  if (!current) return replyText(res, 400, kNotConnected);
  Result<api::SessionEndResponse> ended = current->Stop();
  if (!ended) {
    {
      std::lock_guard lock(mu_);
      if (!sess_) sess_ = current;
    }
    return replyText(res, 500, "ERROR Failed to disconnect. Try again.\n");
  }
  // Every session of the chain is billed, whether the user or the recovery rotated it.
  const api::SessionEndResponse total = current->chainTotals(*ended);
  std::string summary;
  display::WriteSessionSummary(summary, "Disconnected.", total.DurationSec, total.BytesTotal, total.CostUSD,
                               total.BalanceUSD);
  replyText(res, 200, summary);
}

void Controller::httpRotate(const httplib::Request& req, httplib::Response& res) {
  SessionPtr noted;
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (!sess_) return replyText(res, 400, kNotConnected);
    if (!healthy_)
      return replyText(res, 200, "DISCONNECTED=1\nERROR Connection lost. Run /connect to reconnect.\n");
    noted = sess_;
    id = sess_->ID;
  }
  Result<api::SessionCreateResponse> answer = client_.RotateSession(
      id, api::RotateOptions{req.get_param_value("iptype"), req.get_param_value("sticky")});
  if (!answer) {
    const api::APIError* refusal = refusalOf(answer.error());
    if (refusal != nullptr && refusal->Code == api::kCodeNotFound) {
      return replyText(res, 200, "DISCONNECTED=1\nERROR Session expired. Run /connect to reconnect.\n");
    }
    if (refusal != nullptr && refusal->Code == api::kCodeNoAlternatives) {
      return replyText(res, 200, "NO_OTHER_IPS=" + refusal->UserMessage() + "\n");
    }
    return replyText(res, 500, "ERROR Failed to rotate. Try again.\n");
  }
  constexpr const char* kRotationFailed =
      "DISCONNECTED=1\nERROR Rotation failed. Run /connect to reconnect.\n";
  if (!adoptSuccessor(noted, *answer)) return replyText(res, 200, kRotationFailed);

  StopToken context;
  {
    std::lock_guard lock(mu_);
    context = cancel_.get_token();
  }
  if (noted->GetExitIP().empty()) {
    std::string ip = session::detectExitIPRetry(noted->Port, rotationExitIPWait(kRotateExitIPWait), context);
    if (!ip.empty()) noted->SetExitIP(std::move(ip));
  }
  if (noted->GetExitIP().empty()) return replyText(res, 200, kRotationFailed);

  wireUpstreamCallback(*noted);
  std::string newID;
  {
    std::lock_guard lock(mu_);
    if (sess_ == noted) {
      healthy_ = true;
      deadReason_.clear();
      successCount_ = 0;
    }
    newID = noted->ID;
  }
  std::string reply = fmt::format("export TARNWICK_SESSION_ID={}\n", shellQuote(newID));
  reply += fmt::format("export TARNWICK_EXIT_IP={}\n", shellQuote(noted->GetExitIP()));
  reply += fmt::format("export TARNWICK_COUNTRY={}\n", shellQuote(noted->Country));
  reply += fmt::format("export TARNWICK_COUNTRY_NAME={}\n", shellQuote(countryName(noted->Country)));
  replyText(res, 200, reply);
}

bool Controller::adoptSuccessor(const SessionPtr& noted, const api::SessionCreateResponse& answer) {
  bool adopted = false;
  {
    std::lock_guard lock(mu_);
    adopted = swapToSuccessorLocked(noted, answer);
  }
  // The session was replaced or ended while the service rotated it: the
  // successor would run on with nobody to end it.
  if (!adopted) (void)client_.EndSession(answer.SessionID);
  return adopted;
}

bool Controller::swapToSuccessorLocked(const SessionPtr& noted, const api::SessionCreateResponse& answer) {
  if (!sess_ || sess_ != noted) return false;
  sess_->adoptSuccessor(answer);
  return true;
}

std::chrono::milliseconds Controller::rotationExitIPWait(std::chrono::milliseconds fallback) const {
  return connectTimeout_ > std::chrono::milliseconds::zero() ? connectTimeout_ : fallback;
}

void Controller::wireUpstreamCallback(session::Session& session) {
  // Each hook acts only while its session is current: an event of a session
  // that a /connect has just replaced says nothing about the new route.
  session::Session* self = &session;
  session.SetOnExitIPUpdate([this, self](const std::string& ip) {
    std::lock_guard lock(mu_);
    if (sess_.get() == self && self->GetExitIP() != ip) self->SetExitIP(ip);
  });
  session.SetOnRelayDone([this, self] {
    std::lock_guard lock(mu_);
    if (sess_.get() == self) needsRouteVerify_ = true;
  });
  session.SetOnUpstreamDead([this, self](const std::string& reason) {
    bool wasHealthy = false;
    {
      std::lock_guard lock(mu_);
      if (sess_.get() != self) return;
      wasHealthy = std::exchange(healthy_, false);
      deadReason_ = reason;
    }
    if (!wasHealthy) return;
    if (reason == "depleted") {
      self->Proxy().SetRouteDepleted();
    } else {
      self->Proxy().SetRouteDead(false);
    }
  });
}

std::string Controller::countryName(const std::string& code) const {
  auto it = validCountries_.find(code);
  return it == validCountries_.end() ? code : it->second;
}

}  // namespace tarnwick::control
