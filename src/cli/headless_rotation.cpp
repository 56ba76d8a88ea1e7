/*
 * Carries out a headless proxy's IP rotations, both those requested over a local socket named
 * after the process id and those a periodic timer triggers. An empty route name goes to the
 * proxy's own rotator; a named route is parsed and rotated through the route table with a
 * ProxyRotator made for that one call. The timer callback rotates the own route once it is due,
 * then the named routes dueRoutes picks, and returns the wait until the next is due. Stop requests
 * the stop source, stops the rotator, then the timer, then the socket server.
 */
#include "cli/headless_rotation.h"

#include <unistd.h>

#include <algorithm>

#include "cli/route_rotation_schedule.h"
#include "common/settings.h"
#include "display/display.h"

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;

// How long a rotated route's exit IP is looked for when the service sent none.
constexpr auto kRotationExitIPWait = 20s;

// A positive configured exit-IP timeout wins; zero or a negative value falls back to 20 seconds.
std::chrono::milliseconds exitIPWait() {
  const std::chrono::milliseconds configured = settings::ExitIPTimeout();
  return configured > 0ms ? configured : std::chrono::milliseconds(kRotationExitIPWait);
}

}  // namespace

std::string rotationWords(const RotationReport& report) {
  switch (report.outcome) {
    case RotationOutcome::Rotated:
      return "Rotated.";
    case RotationOutcome::NoOtherIPs:
      // The service's own message, when there is one, replaces the default words for this outcome
      // and for NoSuchRoute.
      return report.message.empty() ? "No other IPs available." : report.message;
    case RotationOutcome::SessionExpired:
      return "Session expired. Restart the proxy to reconnect.";
    case RotationOutcome::Failed:
      return "Failed to rotate. Try again.";
    case RotationOutcome::NoExitIP:
      return "Rotation failed: the new route shows no exit IP. Try again.";
    case RotationOutcome::Busy:
      return "A rotation is already in progress. Try again.";
    case RotationOutcome::NoSuchRoute:
      return report.message.empty() ? "No such route is open." : report.message;
  }
  return "Failed to rotate. Try again.";
}

HeadlessRotation::HeadlessRotation(session::Session& session, const api::Client& client, bool sticky,
                                   std::optional<std::chrono::seconds> every, session::RouteTable* routes)
    : rotator_(session, client, api::RotateOptions{"", sticky ? "on" : ""}, exitIPWait()),
      client_(client),
      sticky_(sticky),
      routes_(routes),
      every_(every) {
  // If the socket path or listening fails, the proxy still serves and rotates on its timer; only
  // `proxy rotate` cannot reach it, and a warning says so.
  Result<std::filesystem::path> path = rotateSocketPath(static_cast<int>(::getpid()));
  Result<std::unique_ptr<RotateServer>> server =
      path ? RotateServer::Listen(*path,
                                  [this](const std::string& route) {
                                    // An empty name means the proxy's own route through rotator_;
                                    // any other name goes through the route table.
                                    return route.empty() ? rotator_.rotate() : rotateRoute(route);
                                  })
           : fail(path.error());
  if (server) {
    server_ = std::move(*server);
  } else {
    display::Warn("`tarnwick proxy rotate` cannot reach this proxy: {}", server.error().text());
  }
  if (every) {
    // The own route is first due one full period after start, not at once.
    ownDue_ = Clock::now() + *every;
    timer_.emplace(*every, [this] { return onTimer(); });
  }
}

HeadlessRotation::~HeadlessRotation() {
  Stop();
}

void HeadlessRotation::Stop() {
  stop_.request_stop();
  rotator_.stop();
  if (timer_) timer_->Stop();
  if (server_) server_->Stop();
}

// One rotation of a route the proxy's clients named, as of the proxy's own route.
RotationReport HeadlessRotation::rotateRoute(const std::string& route, session::RouteTable::Touch touch) {
  RotationReport report;
  // Starting as NoSuchRoute makes every early return, for a bad name or for no route table, report
  // that outcome with its message.
  report.outcome = RotationOutcome::NoSuchRoute;
  const proxy::RouteNameParse named = proxy::parseRouteName(route);
  if (named.kind != proxy::RouteNameParse::Kind::Route) {
    report.message = named.kind == proxy::RouteNameParse::Kind::Malformed
                         ? named.problem
                         : "Not a route name: \"" + route + "\" (use country-XX, city-NAME, type-T, session-ID).";
    return report;
  }
  const std::string key = named.name.key();
  // This message survives only if withRoute never runs the callback; a rotation replaces the whole
  // report.
  report.message = "No route " + key + " is open.";
  if (routes_ == nullptr) return report;
  // A route's session is sticky exactly when its name carries a session (or the proxy is).
  const bool sticky = sticky_ || !named.name.session.empty();
  const session::RouteTable::Use use = routes_->withRoute(
      key,
      [&](session::Session& session) {
        ProxyRotator rotator(session, client_, api::RotateOptions{"", sticky ? "on" : ""}, exitIPWait());
        // If Stop requests the stop source while this rotation runs, the callback stops this
        // temporary rotator, so its exit-IP wait ends instead of holding up shutdown.
        const StopCallback giveUp(stop_.get_token(), [&rotator] { rotator.stop(); });
        report = rotator.rotate();
      },
      touch);
  // Busy discards the message set above and reports only the Busy outcome.
  if (use == session::RouteTable::Use::Busy) {
    report = RotationReport{};
    report.outcome = RotationOutcome::Busy;
  }
  return report;
}

// The own route every period; the named routes as they fall due.
std::chrono::milliseconds HeadlessRotation::onTimer() {
  // ownDue_ is reset from when the rotation finished, so a slow rotation pushes the next one later
  // rather than making it catch up.
  if (Clock::now() >= ownDue_) {
    rotateOnTimer();
    ownDue_ = Clock::now() + *every_;
  }
  Clock::time_point next = ownDue_;
  if (routes_ != nullptr) next = std::min(next, rotateDueRoutes());
  // The wait until the earliest due time, rounded up to whole milliseconds so the timer does not
  // wake just before it; a time already past gives 0.
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
}

// Rotates the routes whose session is a period old; when the next of the others falls due.
HeadlessRotation::Clock::time_point HeadlessRotation::rotateDueRoutes() {
  const std::vector<session::RouteTable::OpenRoute> open = routes_->Open();
  // Drops the attempt times of routes no longer open, so tried_ does not grow with every route
  // ever seen and a reopened name starts afresh.
  std::erase_if(tried_, [&open](const auto& attempt) {
    return std::none_of(open.begin(), open.end(), [&](const auto& route) { return route.name == attempt.first; });
  });
  const DueRoutes due = dueRoutes(open, tried_, *every_, Clock::now());
  for (const std::string& name : due.now) {
    // A stop request between routes ends the loop; the remaining due routes are left unrotated.
    if (stop_.stop_requested()) break;
    // Recorded before the attempt and whatever its outcome, so dueRoutes sees a failed route as
    // tried on later ticks too.
    tried_[name] = Clock::now();
    // Not a use: a route the clients have left ends idle all the same.
    const RotationReport report = rotateRoute(name, session::RouteTable::Touch::No);
    switch (report.outcome) {
      case RotationOutcome::Rotated:
      case RotationOutcome::Busy:         // `proxy rotate` is giving it a fresh IP
      case RotationOutcome::NoSuchRoute:  // it ended meanwhile
        break;
      case RotationOutcome::NoExitIP:
        display::Warn("Scheduled rotation of route {}: {}", name, rotationWords(report));
        break;
      default:
        display::Warn("Scheduled rotation of route {}: {} Keeping the current route.", name, rotationWords(report));
        break;
    }
  }
  // The next due time among the open routes, which onTimer compares with the own route's.
  return due.next;
}

void HeadlessRotation::rotateOnTimer() {
  const RotationReport report = rotator_.rotate();
  switch (report.outcome) {
    case RotationOutcome::Rotated:
    case RotationOutcome::Busy:  // a requested rotation has just given a fresh IP
      return;
    case RotationOutcome::NoExitIP:
      display::Warn("Scheduled rotation: {}", rotationWords(report));
      return;
    default:
      display::Warn("Scheduled rotation: {} Keeping the current route.", rotationWords(report));
      return;
  }
}

}  // namespace tarnwick::cli
