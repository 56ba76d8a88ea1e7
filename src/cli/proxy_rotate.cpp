// `tarnwick proxy rotate`: a new exit IP for the running headless proxy, asked over its
// private socket.
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "cli/command_tree.h"
#include "cli/connect.h"
#include "cli/headless_rotation.h"
#include "cli/print.h"
#include "cli/rotate_socket.h"
#include "cli/session_duration.h"
#include "config/validate.h"
#include "display/display.h"
#include "session/info.h"

namespace tarnwick::cli {
namespace {

// Prints one proxy as a line of the "Several proxies are running" list. When the session has no
// exit IP, that field is left out, so the line never shows an empty slot between two dots.
void listProxy(const session::Info& info) {
  const std::string age = sessionDuration(info.StartTime);
  if (info.ExitIP.empty()) {
    display::Error("  PID {} · {} · port {} · {}", info.PID, info.Country, info.Port, age);
  } else {
    display::Error("  PID {} · {} · {} · port {} · {}", info.PID, info.Country, info.ExitIP, info.Port, age);
  }
}

/// The headless proxy to ask: the one with `pid`, or the only one running.
Result<session::Info> chooseProxy(const std::string& pid) {
  // Narrows the sessions in steps: first to proxy-mode sessions, then to the wanted pid if one was
  // given. Exactly one must remain, and its process must still be the one that wrote the session.
  Result<std::vector<session::Info>> sessions = session::LoadActiveSessions();
  if (!sessions) {
    display::Error("Cannot read session files.");
    return fail(sessions.error());
  }
  std::vector<session::Info> running = std::move(*sessions);
  // Only sessions whose Mode is "proxy" are candidates; others neither count toward the one-proxy
  // rule nor appear in the list.
  std::erase_if(running, [](const session::Info& info) { return info.Mode != "proxy"; });
  if (!pid.empty()) {
    int wanted = 0;
    // The whole text must be a positive int. "123" passes; "12a" stops early, leaving end short of
    // the string; "-4" and "0" fail the positive check; a number too large for int fails with an
    // error code.
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), wanted);
    if (error != std::errc() || end != pid.data() + pid.size() || wanted <= 0) {
      display::Error("Invalid --pid \"{}\": use the process id of a running proxy.", pid);
      return fail("no proxy chosen");
    }
    std::erase_if(running, [wanted](const session::Info& info) { return info.PID != wanted; });
    // With --pid given, an empty list means no proxy session has that pid. The general "no running
    // proxy" message below is reached only without --pid.
    if (running.empty()) {
      display::Error("No running proxy with PID {}.", wanted);
      return fail("no proxy chosen");
    }
  }
  if (running.empty()) {
    display::Error("No running proxy sessions. Start one with `tarnwick proxy`.");
    return fail("no proxy chosen");
  }
  // Without --pid, more than one proxy is ambiguous. They are listed and none of them is asked
  // anything.
  if (running.size() > 1) {
    display::Error("Several proxies are running:");
    for (const session::Info& info : running) listProxy(info);
    display::Error("Choose one with --pid.");
    return fail("no proxy chosen");
  }
  const session::Info& chosen = running.front();
  // The socket is named after the pid: make sure the pid is still that proxy's.
  if (chosen.ProcStart.empty() || !session::isSameProcess(chosen)) {
    display::Error("PID {} cannot be confirmed as a running tarnwick proxy.", chosen.PID);
    return fail("no proxy chosen");
  }
  return chosen;
}

// Text output is the new exit IP alone on stdout, so a script can capture it. JSON adds the old
// values and names the report's exitIP and sessionID new_exit_ip and new_session_id.
void printRotated(const RotationReport& report, const std::string& format) {
  if (format == "json") {
    api::Json out = {{"old_exit_ip", report.oldExitIP},
                     {"new_exit_ip", report.exitIP},
                     {"old_session_id", report.oldSessionID},
                     {"new_session_id", report.sessionID}};
    printJson(out);
  } else {
    printStdout(report.exitIP + "\n");
  }
}

}  // namespace

Status runProxyRotate(const ProxyRotateOptions& options) {
  // The format is checked first, so a bad --format fails before any session file is read or any
  // proxy is asked.
  if (Status ok = config::ValidateFormat(options.format, {"text", "json"}); !ok) {
    display::Error("{}", ok.error().text());
    return ok;
  }
  Result<session::Info> proxy = chooseProxy(options.pid);
  if (!proxy) return fail(proxy.error());
  Result<std::filesystem::path> path = rotateSocketPath(proxy->PID);
  // A failure to build the socket path is folded into the same Result as a failed request, so both
  // print the one "Cannot reach the proxy" message.
  Result<RotationReport> report = path ? askToRotate(*path, options.route) : fail(path.error());
  if (!report) {
    display::Error("Cannot reach the proxy (PID {}): {}", proxy->PID, report.error().text());
    return fail("rotation failed");
  }
  // Only Rotated returns success. NoOtherIPs, SessionExpired and Busy end the process at once
  // through std::exit with their own statuses. NoSuchRoute and every other outcome return an
  // ordinary failure.
  switch (report->outcome) {
    case RotationOutcome::Rotated:
      printRotated(*report, options.format);
      return {};
    case RotationOutcome::NoOtherIPs: {
      std::string words = rotationWords(*report);
      // The sentence is joined to ". Still connected.", so a trailing period is dropped first:
      // "X." becomes "X. Still connected.", not "X.. Still connected.".
      if (words.ends_with('.')) words.pop_back();
      display::Warn("{}. Still connected.", words);
      std::exit(kRotateNoOtherIPsStatus);
    }
    case RotationOutcome::SessionExpired:
      display::Error("{}", rotationWords(*report));
      std::exit(kRotateSessionExpiredStatus);
    case RotationOutcome::Busy:
      display::Error("{}", rotationWords(*report));
      std::exit(kRotateBusyStatus);
    case RotationOutcome::NoSuchRoute:
      display::Error("{}", rotationWords(*report));
      return fail("rotation failed");
    default:
      display::Error("{}", rotationWords(*report));
      return fail("rotation failed");
  }
}

void addProxyRotateCommand(CommandTree& tree, CLI::App& proxy) {
  // The same options reference is bound by both flags and captured by the callback, so values
  // parsed into it reach runProxyRotate.
  ProxyRotateOptions& options = tree.hold<ProxyRotateOptions>();
  // The exit statuses in the long help are formatted from the same constants that runProxyRotate
  // passes to std::exit.
  CLI::App& rotate = tree.add(
      proxy,
      {.use = "rotate [ROUTE]",
       .shortHelp = "Give the running proxy (or one of its routes) a new exit IP",
       .longHelp = fmt::format(
           "Asks the running headless proxy (the only one, or the one given with --pid) for a new exit IP\n"
           "in the same country, city and IP type; its local port stays. Prints the new exit IP, or with\n"
           "--format json the old and new exit IP and session id. With ROUTE (a route name such as\n"
           "country-de-city-berlin, as clients give it in the proxy user name) rotates that open route.\n"
           "\n"
           "Exit status: 0 rotated; {} no other IPs available (the proxy keeps its exit IP); {} session\n"
           "expired (restart the proxy); {} another rotation is in progress (try again); 1 any other\n"
           "failure, the proxy keeping its route.",
           kRotateNoOtherIPsStatus, kRotateSessionExpiredStatus, kRotateBusyStatus),
       .args = ArgRule::any()},
      [&options](const std::vector<std::string>& args) -> Status {
        // The parser accepts any number of arguments so this check can report the count. Zero
        // arguments means the proxy's own route; one names a route.
        if (args.size() > 1) {
          display::Error("proxy rotate takes at most one route name, got {}.", args.size());
          return fail("too many arguments");
        }
        options.route = args.empty() ? "" : args.front();
        return runProxyRotate(options);
      });
  addStringFlag(rotate, "--pid", options.pid, "Process id of the proxy to rotate (when several run)");
  addStringFlag(rotate, "--format", options.format, "Output format: text, json");
}

}  // namespace tarnwick::cli
