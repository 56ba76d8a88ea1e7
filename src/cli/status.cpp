#include "cli/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>

#include "api/client.h"
#include "api/http_transport.h"
#include "cli/load_config.h"
#include "cli/not_authenticated.h"
#include "cli/print.h"
#include "cli/printed_failure.h"
#include "common/quote.h"
#include "common/rfc3339.h"
#include "config/validate.h"
#include "control/secret.h"
#include "display/display.h"
#include "display/spinner.h"
#include "session/info.h"

namespace tarnwick::cli {
namespace {

// The ids of the sessions that processes on this machine run isolated (registry records).
std::set<std::string> isolatedHere() {
  std::set<std::string> ids;
  Result<std::vector<session::Info>> records = session::LoadActiveSessions();
  if (!records) return ids;
  for (const session::Info& record : *records) {
    if (record.Isolated) ids.insert(record.SessionID);
  }
  return ids;
}

std::vector<api::SessionInfo> activeOnly(std::vector<api::SessionInfo> sessions) {
  std::erase_if(sessions, [](const api::SessionInfo& s) { return s.Status != "active"; });
  return sessions;
}

api::Json statusJson(const std::optional<api::BalanceResponse>& balance,
                     const std::vector<api::SessionInfo>& active, const std::set<std::string>& isolated) {
  api::Json document = api::Json::object();
  document["balance"] = nullptr;
  if (balance) {
    api::Json shown = api::Json::object();
    shown["low_balance"] = balance->LowBalance;
    shown["usd"] = api::jsonNumber(balance->BalanceUSD);
    document["balance"] = std::move(shown);
  }
  document["sessions"] = active.empty() ? api::Json(nullptr) : api::toJson(active);
  for (api::Json& shown : document["sessions"]) {
    if (isolated.contains(shown.value("id", ""))) shown["isolated"] = true;
  }
  return document;
}

// "?" when the service's start time does not parse.
std::string elapsedSince(const std::string& startedAt) {
  const std::optional<std::chrono::sys_seconds> started = parseRFC3339(startedAt);
  if (!started) return "?";
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return display::FormatDuration(std::max<std::int64_t>(0, (now - *started).count()));
}

void printSessions(const std::optional<api::BalanceResponse>& balance,
                   const std::vector<api::SessionInfo>& active, const std::set<std::string>& isolated) {
  if (active.empty()) {
    display::Info("No active sessions.");
  } else {
    std::string lines = display::Bold(fmt::format("Active sessions ({}):", active.size())) + "\n";
    for (const api::SessionInfo& s : active) {
      lines += fmt::format("  {}  {:<4}  {}  {}  up {}{}\n", s.ID.substr(0, 8), s.Country,
                           display::FormatBytes(s.BytesUp + s.BytesDown), display::FormatUSD(s.CostUSD),
                           elapsedSince(s.StartedAt), isolated.contains(s.ID) ? "  isolated" : "");
    }
    display::writeLines(lines);
  }
  if (balance) display::Label("Balance", display::FormatBalance(balance->BalanceUSD));
}

bool isPortText(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const int value = std::atoi(std::string(port).c_str());
  return value > 0 && value <= 65535;
}

}  // namespace

Status runStatusInSession(std::string_view port) {
  // The port comes from the environment: only a port number may reach the URL.
  if (!isPortText(port)) {
    display::Error("Cannot reach session.");
    return fail("invalid control server port " + quoteGo(port));
  }
  const api::HttpClient client(std::chrono::milliseconds(0), api::ProxyUse::None);  // no time limit
  // The control server answers only requests that carry the session's secret.
  std::vector<std::pair<std::string, std::string>> headers;
  if (const char* secret = std::getenv("TARNWICK_CTRL_SECRET"); secret != nullptr) {
    headers.emplace_back(control::kSecretHeader, secret);
  }
  auto reply = client.send({"GET", fmt::format("http://127.0.0.1:{}/status", port), headers, std::nullopt});
  if (!reply) {
    display::Error("Cannot reach session.");
    return fail(reply.error().cause);
  }
  const std::string& body = reply->body;
  const auto first = body.find_first_not_of(" \t\r\n\v\f");
  const auto last = body.find_last_not_of(" \t\r\n\v\f");
  printStdout((first == std::string::npos ? "" : body.substr(first, last - first + 1)) + "\n");
  return {};
}

Status runStatus(const StatusOptions& options) {
  if (Status valid = printedFailure(config::ValidateFormat(options.format, {"human", "json"})); !valid) {
    return valid;
  }
  if (const char* ctrl = std::getenv("TARNWICK_CTRL"); ctrl != nullptr && *ctrl != '\0') {
    return runStatusInSession(ctrl);
  }
  Result<config::Config> config = loadConfig();
  if (!config || !config->HasAuth()) return fail(notAuthenticated());

  const api::Client client = api::New(config->APIURL, config->APIKey);
  std::optional<display::Spinner> waiting(std::in_place, "Checking sessions");
  Result<std::vector<api::SessionInfo>> sessions = client.GetSessions();
  if (!sessions) {
    waiting.reset();
    display::Error("Cannot fetch sessions. Check your connection.");
    return fail(sessions.error());
  }
  const std::vector<api::SessionInfo> active = activeOnly(std::move(*sessions));
  std::optional<api::BalanceResponse> balance;
  if (Result<api::BalanceResponse> answer = client.GetBalance()) balance = std::move(*answer);
  waiting.reset();

  const std::set<std::string> isolated = isolatedHere();
  if (options.format == "json") {
    printJson(statusJson(balance, active, isolated));
  } else {
    printSessions(balance, active, isolated);
  }
  return {};
}

// ---- command registration ----

void addStatusCommand(CommandTree& tree) {
  StatusOptions& options = tree.hold<StatusOptions>();
  CLI::App& command =
      tree.add(tree.root(), {.use = "status", .shortHelp = "Show active connections and current IP"},
               [&options](const std::vector<std::string>&) { return runStatus(options); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
