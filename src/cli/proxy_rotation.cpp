/*
 * Carries a rotation's report across the private socket as one JSON line, and produces that report
 * on the proxy's side. The encoder and decoder share one table of outcome names, so both ends
 * spell each outcome the same way. ProxyRotator holds a reference to the live session. Its rotate
 * call takes a mutex without waiting, asks the service to rotate the session, and adopts the
 * successor. If the service sent no exit IP, it looks for one, then fills the report from the
 * session's state before and after.
 */
#include "cli/proxy_rotation.h"

#include <array>
#include <utility>

#include "api/api_error.h"
#include "api/json_codec.h"

namespace tarnwick::cli {
namespace {

// The wire name of each outcome. Encode and decode both search this table, so an outcome missing
// here is sent as "failed" and rejected as unknown when read back.
constexpr std::array<std::pair<RotationOutcome, std::string_view>, 7> kOutcomeNames = {{
    {RotationOutcome::Rotated, "rotated"},
    {RotationOutcome::NoOtherIPs, "no_other_ips"},
    {RotationOutcome::SessionExpired, "session_expired"},
    {RotationOutcome::Failed, "failed"},
    {RotationOutcome::NoExitIP, "no_exit_ip"},
    {RotationOutcome::Busy, "busy"},
    {RotationOutcome::NoSuchRoute, "no_such_route"},
}};

}  // namespace

std::string encodeRotationReport(const RotationReport& report) {
  // Starts at "failed", so an outcome absent from the table still yields a name that decode
  // accepts.
  std::string_view name = "failed";
  for (const auto& [outcome, text] : kOutcomeNames) {
    if (outcome == report.outcome) name = text;
  }
  api::Json json = {{"outcome", name},
                    {"old_session_id", report.oldSessionID},
                    {"old_exit_ip", report.oldExitIP},
                    {"session_id", report.sessionID},
                    {"exit_ip", report.exitIP},
                    {"message", report.message}};
  // Indent -1 gives compact JSON with no line feeds inside, and the appended "\n" ends the single
  // line the reader waits for. Invalid UTF-8 in a field is replaced rather than making dump throw.
  return json.dump(-1, ' ', false, api::Json::error_handler_t::replace) + "\n";
}

Result<RotationReport> decodeRotationReport(std::string_view line) {
  Result<api::Json> json = api::parseJson(line);
  if (!json) return fail(json.error().wrap("bad answer from the proxy"));
  std::string name;
  RotationReport report;
  api::ObjectReader in(*json);
  // All six fields are read before the reader's status is checked, so a failure in any one rejects
  // the whole answer.
  in.read("outcome", name);
  in.read("old_session_id", report.oldSessionID);
  in.read("old_exit_ip", report.oldExitIP);
  in.read("session_id", report.sessionID);
  in.read("exit_ip", report.exitIP);
  in.read("message", report.message);
  if (Status read = in.status(); !read) return fail(read.error().wrap("bad answer from the proxy"));
  for (const auto& [outcome, text] : kOutcomeNames) {
    if (text == name) {
      report.outcome = outcome;
      return report;
    }
  }
  return fail("bad answer from the proxy: unknown outcome \"" + name + "\"");
}

ProxyRotator::ProxyRotator(session::Session& session, api::Client client, api::RotateOptions options,
                           std::chrono::milliseconds exitIPWait)
    : session_(session), client_(std::move(client)), options_(std::move(options)), exitIPWait_(exitIPWait) {}

RotationReport ProxyRotator::rotate() {
  // try_to_lock never waits. A caller arriving during a rotation gets a Busy report with empty
  // fields instead of queuing behind it.
  std::unique_lock lock(rotating_, std::try_to_lock);
  if (lock.owns_lock()) return rotateLocked();
  RotationReport busy;
  busy.outcome = RotationOutcome::Busy;
  return busy;
}

RotationReport ProxyRotator::rotateLocked() {
  RotationReport report;
  // The "after" fields start equal to the "before" ones, so every early return reports the route
  // as unchanged, with the outcome left at Failed.
  report.oldSessionID = session_.ID;
  report.oldExitIP = session_.GetExitIP();
  report.sessionID = report.oldSessionID;
  report.exitIP = report.oldExitIP;
  if (stop_.stop_requested()) return report;

  Result<api::SessionCreateResponse> answer = client_.RotateSession(session_.ID, options_);
  if (!answer) {
    const api::APIError* refusal = answer.error().as<api::APIError>();
    // Only two service errors are told apart: not found becomes SessionExpired, and no
    // alternatives becomes NoOtherIPs with the service's message. Any other error, APIError or
    // not, stays Failed.
    if (refusal != nullptr && refusal->Code == api::kCodeNotFound) {
      report.outcome = RotationOutcome::SessionExpired;
    } else if (refusal != nullptr && refusal->Code == api::kCodeNoAlternatives) {
      report.outcome = RotationOutcome::NoOtherIPs;
      report.message = refusal->UserMessage();
    }
    return report;
  }
  // Adopting the successor replaces the session's id and route. The exit-IP look below is bounded
  // by exitIPWait_ and ends early once stop is called.
  session_.adoptSuccessor(*answer);
  if (session_.GetExitIP().empty()) {
    std::string ip = session::detectExitIPRetry(session_.Port, exitIPWait_, stop_.get_token());
    if (!ip.empty()) {
      session_.SetExitIP(std::move(ip));
      (void)session_.writeInfoFile();  // so that listings show the new route's address
    }
  }
  report.sessionID = session_.ID;
  report.exitIP = session_.GetExitIP();
  // The outcome is Rotated only when an exit IP is known at the end. Otherwise the rotation still
  // took place and is reported as NoExitIP.
  report.outcome = report.exitIP.empty() ? RotationOutcome::NoExitIP : RotationOutcome::Rotated;
  return report;
}

}  // namespace tarnwick::cli
