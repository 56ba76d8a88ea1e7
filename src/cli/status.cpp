/*
 * Implements `status` on two paths. When TARNWICK_CTRL names a port, the running session's local
 * control server is asked and its reply printed as is. Otherwise the service is asked for sessions
 * and balance, and only active sessions are kept. Each of those is then annotated from this
 * machine's session registry (isolation, route name, proxy pid) and printed as text or JSON. The
 * sessions request must succeed; a failed balance request only drops the balance from the output.
 */
#include "cli/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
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

// A route that a process on this machine serves for a name its clients gave.
struct RouteHere {
  std::string name;
  int pid = 0;
};

// What the registry records of this machine's processes tell about the service's sessions.
struct Here {
  std::set<std::string> isolated;            // sessions whose commands run isolated
  std::map<std::string, RouteHere> routes;  // by session id
};

// A registry that cannot be read yields an empty Here, so status still prints without local marks.
// When two records list a route for the same session id, the later record wins.
Here sessionsHere() {
  Here here;
  Result<std::vector<session::Info>> records = session::LoadActiveSessions();
  if (!records) return here;
  for (const session::Info& record : *records) {
    if (record.Isolated) here.isolated.insert(record.SessionID);
    for (const session::InfoRoute& route : record.Routes) here.routes[route.SessionID] = {route.Name, record.PID};
  }
  return here;
}

std::vector<api::SessionInfo> activeOnly(std::vector<api::SessionInfo> sessions) {
  // Only the exact status "active" survives; every other value is dropped before printing and
  // counting.
  std::erase_if(sessions, [](const api::SessionInfo& s) { return s.Status != "active"; });
  return sessions;
}

api::Json statusJson(const std::optional<api::BalanceResponse>& balance,
                     const std::vector<api::SessionInfo>& active, const Here& here) {
  api::Json document = api::Json::object();
  // The balance key is always present and stays null when the balance request failed.
  document["balance"] = nullptr;
  if (balance) {
    api::Json shown = api::Json::object();
    shown["low_balance"] = balance->LowBalance;
    shown["usd"] = api::jsonNumber(balance->BalanceUSD);
    document["balance"] = std::move(shown);
  }
  // An empty list is written as null rather than an empty array.
  document["sessions"] = active.empty() ? api::Json(nullptr) : api::toJson(active);
  // Local fields are added only for ids that the registry knows, so sessions from other machines
  // keep just the service's fields.
  for (api::Json& shown : document["sessions"]) {
    const std::string id = shown.value("id", "");
    if (here.isolated.contains(id)) shown["isolated"] = true;
    if (auto route = here.routes.find(id); route != here.routes.end()) {
      shown["route"] = route->second.name;
      shown["proxy_pid"] = route->second.pid;
    }
  }
  return document;
}

// "?" when the service's start time does not parse.
std::string elapsedSince(const std::string& startedAt) {
  // A start time in the future (clock skew) is clamped to zero below, rather than showing a
  // negative duration.
  const std::optional<std::chrono::sys_seconds> started = parseRFC3339(startedAt);
  if (!started) return "?";
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return display::FormatDuration(std::max<std::int64_t>(0, (now - *started).count()));
}

// "  isolated", "  route country-de", both or "".
std::string marksOf(const std::string& id, const Here& here) {
  // For example, an isolated session routed as "country-de" gives "  isolated  route country-de".
  std::string marks = here.isolated.contains(id) ? "  isolated" : "";
  if (auto route = here.routes.find(id); route != here.routes.end()) marks += "  route " + route->second.name;
  return marks;
}

void printSessions(const std::optional<api::BalanceResponse>& balance,
                   const std::vector<api::SessionInfo>& active, const Here& here) {
  if (active.empty()) {
    display::Info("No active sessions.");
  } else {
    std::string lines = display::Bold(fmt::format("Active sessions ({}):", active.size())) + "\n";
    for (const api::SessionInfo& s : active) {
      // The id is cut to its first 8 characters, and the country is left-aligned in 4 columns so
      // that rows line up.
      lines += fmt::format("  {}  {:<4}  {}  {}  up {}{}\n", s.ID.substr(0, 8), s.Country,
                           display::FormatBytes(s.BytesUp + s.BytesDown), display::FormatUSD(s.CostUSD),
                           elapsedSince(s.StartedAt), marksOf(s.ID, here));
    }
    display::writeLines(lines);
  }
  // The balance line appears only when the balance request succeeded.
  if (balance) display::Label("Balance", display::FormatBalance(balance->BalanceUSD));
}

// "8080" passes, while "0", "65536", "+80" and "8o80" fail. The length limit of 5 comes before
// atoi, so a long digit string can never overflow int.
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
  // A zero duration is what gives the request no time limit.
  const api::HttpClient client(std::chrono::milliseconds(0), api::ProxyUse::None);  // no time limit
  // The control server answers only requests that carry the session's secret.
  std::vector<std::pair<std::string, std::string>> headers;
  if (const char* secret = std::getenv("TARNWICK_CTRL_SECRET"); secret != nullptr) {
    headers.emplace_back(control::kSecretHeader, secret);
  }
  auto reply = client.send({"GET", fmt::format("http://127.0.0.1:{}/status", port), headers, std::nullopt});
  if (!reply) {
    display::Error("Cannot reach session.");
    // The underlying cause is returned unmarked, so it is printed after the short line.
    return fail(reply.error().cause);
  }
  const std::string& body = reply->body;
  // Surrounding whitespace is trimmed so exactly one newline follows the reply; an all-whitespace
  // body prints an empty line.
  const auto first = body.find_first_not_of(" \t\r\n\v\f");
  const auto last = body.find_last_not_of(" \t\r\n\v\f");
  printStdout((first == std::string::npos ? "" : body.substr(first, last - first + 1)) + "\n");
  return {};
}

Status runStatus(const StatusOptions& options) {
  // The format is checked before the in-session branch, so a bad --format fails there too, even
  // though that branch ignores the format.
  if (Status valid = printedFailure(config::ValidateFormat(options.format, {"human", "json"})); !valid) {
    return valid;
  }
  // An empty TARNWICK_CTRL counts as unset.
  if (const char* ctrl = std::getenv("TARNWICK_CTRL"); ctrl != nullptr && *ctrl != '\0') {
    return runStatusInSession(ctrl);
  }
  Result<config::Config> config = loadConfig();
  // A config that cannot be loaded is reported as not authenticated, not with its own error.
  if (!config || !config->HasAuth()) return fail(notAuthenticated());

  const api::Client client = api::New(config->APIURL, config->APIKey);
  // The spinner is held in an optional so that reset() ends it before any message or output is
  // written.
  std::optional<display::Spinner> waiting(std::in_place, "Checking sessions");
  Result<std::vector<api::SessionInfo>> sessions = client.GetSessions();
  if (!sessions) {
    waiting.reset();
    display::Error("Cannot fetch sessions. Check your connection.");
    return fail(sessions.error());
  }
  const std::vector<api::SessionInfo> active = activeOnly(std::move(*sessions));
  std::optional<api::BalanceResponse> balance;
  // A failed balance request is ignored; balance stays empty and both printers omit it.
  if (Result<api::BalanceResponse> answer = client.GetBalance()) balance = std::move(*answer);
  waiting.reset();

  // The registry is read after the spinner has stopped and after both requests.
  const Here here = sessionsHere();
  if (options.format == "json") {
    printJson(statusJson(balance, active, here));
  } else {
    printSessions(balance, active, here);
  }
  return {};
}

// ---- command registration ----

void addStatusCommand(CommandTree& tree) {
  // The options are kept in the tree because the handler captures them by reference and runs after
  // flag parsing has filled them.
  StatusOptions& options = tree.hold<StatusOptions>();
  CLI::App& command =
      tree.add(tree.root(), {.use = "status", .shortHelp = "Show active connections and current IP"},
               [&options](const std::vector<std::string>&) { return runStatus(options); });
  addStringFlag(command, "--format", options.format, "Output format: human, json");
}

}  // namespace tarnwick::cli
