/*
 * Runs the MCP tools against the service: catalogue and balance lookups, and one route at a time
 * that connect opens, rotate moves, fetch sends through and disconnect ends. run calls checkRoute
 * before dispatching by exact tool name, so a cap reached since the last call closes the route
 * before any tool sees it. endRoute adds each ended route's local byte count and the service's
 * cost into spentBytes_ and spentUSD_, and remainingCaps subtracts those totals from the caps
 * before connect may open another route. The proxy's threads only record a dead reason under
 * eventsMu_, tagged with a generation so that late events from an ended route are dropped, and
 * then call wake_.
 */
#include "mcp/egress.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/settings.h"
#include "config/validate.h"
#include "display/display.h"
#include "display/format.h"
#include "mcp/fetch.h"
#include "mcp/fetch_body.h"
#include "proxy/route_name.h"
#include "session/start_options.h"

namespace tarnwick::mcp {
namespace {

// The proxy user name that names the route of a fetch's country and city.
Result<std::string> fetchRouteName(const std::string& country, std::string city) {
  // Spaces become underscores so that a two-word city fits one name token: country "us" with city
  // "New York" gives "country-us-city-New_York".
  std::replace(city.begin(), city.end(), ' ', '_');
  std::string name = "country-" + country;
  if (!city.empty()) name += "-city-" + city;
  const proxy::RouteNameParse parse = proxy::parseRouteName(name);
  if (parse.kind != proxy::RouteNameParse::Kind::Route) {
    std::string problem = parse.problem;
    // The parser's prefix is replaced so that the message names the tool's arguments; substr(16)
    // drops exactly the 16 characters of "Bad route name: ".
    if (problem.starts_with("Bad route name: ")) problem = "Bad country or city: " + problem.substr(16);
    return fail(problem);
  }
  // Returns the key of the parsed name rather than the string built above.
  return parse.name.key();
}

using namespace std::chrono_literals;

// Decimal gigabytes, used by routeCostEstimate.
constexpr double kBytesPerGB = 1e9;
// Used by rotate only when settings::ExitIPTimeout() is not positive.
constexpr auto kRotateExitIPWait = 20s;

constexpr const char* kNotLoggedIn =
    "Not logged in: run `tarnwick login` in a terminal (or give this server the key in TARNWICK_API_KEY), "
    "then call this tool again.";
constexpr const char* kNoRoute =
    "No route is open: call connect first. Requests are never sent without a route.";

ToolResult notLoggedIn() {
  return ToolResult::error(kNotLoggedIn);
}

/// A sentence for a failed service call that a person or a model can act on.
std::string serviceProblem(const Error& error) {
  // Any error that carries no APIError is reported as an unreachable service.
  const auto* refusal = error.as<api::APIError>();
  if (refusal == nullptr) return "Cannot reach the service: check the network connection, then try again.";
  if (refusal->IsAuthError()) {
    return "The service refused the API key: run `tarnwick login` in a terminal, then restart this server.";
  }
  if (refusal->IsInsufficientBalance()) {
    return fmt::format("The balance is too low: add credit at {}, then try again.", settings::ConsoleURL());
  }
  // Other refusals pass on the service's own message.
  return refusal->UserMessage();
}

/// "cannot apply --max-spend: ..." as a sentence.
std::string sentence(std::string text) {
  // Only an ASCII lowercase first letter is raised, and a full stop is added when missing: "cannot
  // apply --max-spend: x" becomes "Cannot apply --max-spend: x.". Empty text stays empty.
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

Json figuresJson(const api::SessionEndResponse& figures) {
  // Used for disconnect's result and for the route that connect replaced.
  return {{"session_id", figures.SessionID},
          {"duration_sec", figures.DurationSec},
          {"bytes_total", figures.BytesTotal},
          {"cost_usd", api::jsonNumber(figures.CostUSD)},
          {"balance_usd", api::jsonNumber(figures.BalanceUSD)}};
}

std::string figuresText(const api::SessionEndResponse& figures) {
  return fmt::format("{} · {} · {} · balance {}", display::FormatDuration(figures.DurationSec),
                     display::FormatBytes(figures.BytesTotal), display::FormatUSD(figures.CostUSD),
                     display::FormatBalance(figures.BalanceUSD));
}

// Null when the catalogue has no Locations or no entry whose Country equals code exactly, so
// callers pass the normalized code.
const api::Location* findCountry(const api::LocationsResponse& catalogue, const std::string& code) {
  if (!catalogue.Locations) return nullptr;
  const auto& locations = *catalogue.Locations;
  auto it = std::find_if(locations.begin(), locations.end(),
                         [&](const api::Location& l) { return l.Country == code; });
  return it == locations.end() ? nullptr : &*it;
}

// An ip type that is neither known value takes the higher rate, so the estimate leans high: rates
// 4 and 1 with type "mobile" give 4.
double rateFor(const api::BalanceRates& rates, const std::string& ipType) {
  if (ipType == "residential") return rates.ResidentialPerGB;
  if (ipType == "datacenter") return rates.DatacenterPerGB;
  return std::max(rates.ResidentialPerGB, rates.DatacenterPerGB);
}

Json headersJson(const std::vector<std::pair<std::string, std::string>>& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) {
    // operator[] creates a null entry on a name's first appearance; it is then set to "" so the
    // first value gets no leading separator. Two "set-cookie" headers "a" and "b" give "a, b".
    std::string& joined =
        out[name].is_string() ? out[name].get_ref<std::string&>() : (out[name] = "").get_ref<std::string&>();
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return out;
}

}  // namespace

// Only stores its arguments; no service call happens until a tool runs.
Egress::Egress(config::Config cfg, std::optional<api::Client> client, session::Caps caps, StopToken stop,
               std::function<void()> wake)
    : cfg_(std::move(cfg)),
      client_(std::move(client)),
      caps_(std::move(caps)),
      stop_(std::move(stop)),
      wake_(std::move(wake)) {}

Egress::~Egress() {
  // An open route is ended with the service when the object goes away.
  shutdown();
}

ToolResult Egress::run(std::string_view tool, const Json& arguments) {
  checkRoute();
  if (tool == "list_countries") return listCountries();
  if (tool == "list_cities") return listCities(arguments);
  if (tool == "balance") return balance();
  if (tool == "connect") return connect(arguments);
  if (tool == "rotate") return rotate();
  if (tool == "status") return status();
  if (tool == "disconnect") return disconnect();
  if (tool == "fetch") return fetch(arguments);
  // An unknown name gives an error result, not an exception.
  return ToolResult::error(fmt::format("Unknown tool {}.", tool));
}

// ---- catalogue and account ----

ToolResult Egress::listCountries() {
  if (!client_) return notLoggedIn();
  Result<api::LocationsResponse> catalogue = client_->GetLocations();
  if (!catalogue) return ToolResult::error(serviceProblem(catalogue.error()));
  Json countries = Json::array();
  std::string text;
  // A catalogue without Locations is treated as an empty list.
  for (const api::Location& location : catalogue->Locations.value_or(std::vector<api::Location>{})) {
    const std::size_t cities = location.Cities ? location.Cities->size() : 0;
    countries.push_back({{"code", location.Country},
                         {"name", location.CountryName},
                         {"residential", location.ResidentialCount},
                         {"datacenter", location.DatacenterCount},
                         {"cities", cities}});
    text += fmt::format("{} {}: {} residential, {} datacenter\n", location.Country, location.CountryName,
                        location.ResidentialCount, location.DatacenterCount);
  }
  // Empty text means no location was listed.
  if (text.empty()) text = "No countries are available.";
  return ToolResult::ok({{"countries", std::move(countries)}}, std::move(text));
}

ToolResult Egress::listCities(const Json& arguments) {
  if (!client_) return notLoggedIn();
  // country is read with at and get: a missing or non-string value throws instead of giving an
  // error result.
  const std::string country = config::NormalizeCountry(arguments.at("country").get<std::string>());
  Result<api::LocationsResponse> catalogue = client_->GetLocations();
  if (!catalogue) return ToolResult::error(serviceProblem(catalogue.error()));
  const api::Location* location = findCountry(*catalogue, country);
  if (location == nullptr) {
    return ToolResult::error(
        fmt::format("Unknown country code: {}. Call list_countries to see the available ones.", country));
  }
  Json cities = Json::array();
  std::string text = fmt::format("Cities of {} ({}):\n", location->CountryName, country);
  for (const api::City& city : location->Cities.value_or(std::vector<api::City>{})) {
    cities.push_back(
        {{"name", city.Name}, {"residential", city.ResidentialCount}, {"datacenter", city.DatacenterCount}});
    text += fmt::format("{}: {} residential, {} datacenter\n", city.Name, city.ResidentialCount,
                        city.DatacenterCount);
  }
  // With no cities, the heading built above is replaced as a whole.
  if (cities.empty())
    text = fmt::format("No cities are listed for {} ({}); connect without a city.", location->CountryName,
                       country);
  return ToolResult::ok(
      {{"country", country}, {"name", location->CountryName}, {"cities", std::move(cities)}},
      std::move(text));
}

ToolResult Egress::balance() {
  if (!client_) return notLoggedIn();
  Result<api::BalanceResponse> answer = client_->GetBalance();
  if (!answer) return ToolResult::error(serviceProblem(answer.error()));
  Json out = {{"email", answer->Email},
              {"balance_usd", api::jsonNumber(answer->BalanceUSD)},
              {"low_balance", answer->LowBalance},
              {"rates",
               {{"residential_per_gb", api::jsonNumber(answer->Rates.ResidentialPerGB)},
                {"datacenter_per_gb", api::jsonNumber(answer->Rates.DatacenterPerGB)}}}};
  std::string text = fmt::format("Balance {} ({}). ${:.2f}/GB residential, ${:.2f}/GB datacenter.",
                                 display::FormatBalance(answer->BalanceUSD), answer->Email,
                                 answer->Rates.ResidentialPerGB, answer->Rates.DatacenterPerGB);
  return ToolResult::ok(std::move(out), std::move(text));
}

// ---- the route ----

ToolResult Egress::connect(const Json& arguments) {
  if (!client_) return notLoggedIn();
  const std::string country = config::NormalizeCountry(arguments.at("country").get<std::string>());
  // city and ip_type are optional; ip_type falls back to the config's DefaultType.
  const std::string city = arguments.value("city", "");
  const std::string ipType = arguments.value("ip_type", cfg_.DefaultType);
  // Both checks run before any service call; the first failure is returned as a sentence.
  for (const Status& valid : {config::ValidateCountry(country), config::ValidateCity(city)}) {
    if (!valid) return ToolResult::error(sentence(valid.error().text()));
  }
  // The catalogue vetoes a country only when it was fetched and lists at least one location; a
  // failed or empty catalogue lets the service decide.
  if (Result<api::LocationsResponse> catalogue = client_->GetLocations();
      catalogue && catalogue->Locations && !catalogue->Locations->empty() &&
      findCountry(*catalogue, country) == nullptr) {
    return ToolResult::error(
        fmt::format("Unknown country code: {}. Call list_countries to see the available ones.", country));
  }
  // Fails once a cap was reached or is used up, so no new route opens.
  Result<session::Caps> left = remainingCaps();
  if (!left) return ToolResult::error(left.error().text());
  Result<session::SessionCap> cap = session::resolveCap(*left, *client_, ipType);
  if (!cap) return ToolResult::error(sentence(cap.error().text()));
  double rate = cap->ratePerGB;
  // When resolveCap gives no positive rate, the balance endpoint is asked; if that fails too, the
  // rate stays 0, which means cost unknown for status and routeCostEstimate.
  if (!(rate > 0)) {
    Result<api::BalanceResponse> rates =
        client_->GetBalance(api::BalanceQuery{.Type = ipType, .SessionID = ""});
    rate = rates ? rateFor(rates->Rates, ipType) : 0;
  }

  session::StartOptions options = session::startOptions("mcp", true);
  options.ByteCap = cap->bytes;
  const api::SessionCreateRequest request{.Country = country, .City = city, .Type = ipType, .Sticky = false};
  // fetch may name another country or city: such a route is a session of its own behind
  // this route's proxy, and the caps hold over them together.
  options.PoolMeter = meter::New();
  // The route table is built before the session starts and handed in through options; the limits
  // are told whether a spending cap exists.
  std::shared_ptr<session::RouteTable> routes = session::newRouteTable(
      *client_, request, options, session::RouteLimits{}, left->maxSpendUSD.has_value(), wake_);
  options.Routes = routes;
  Result<std::unique_ptr<session::Session>> started = session::Start(stop_, *client_, request, 0, options);
  // The table is stopped on every path where this route will not be kept, before the errors below
  // return.
  if (!started || (*started)->GetExitIP().empty()) routes->Stop();
  if (!started) {
    const auto* refusal = started.error().as<api::APIError>();
    if (refusal != nullptr && refusal->IsNoNodes()) {
      return ToolResult::error(
          fmt::format("No {} exit nodes are available in {}: try ip_type \"datacenter\" or another country.",
                      ipType, country));
    }
    return ToolResult::error(serviceProblem(started.error()));
  }
  if ((*started)->GetExitIP().empty()) {
    (void)(*started)->Stop();
    return ToolResult::error(fmt::format(
        "Connection failed: no working route to {} came up. Try again, or another city or ip_type.",
        country));
  }

  // The old route is ended only after the new one is up, so a failed connect leaves the old route
  // open; a replaced route's figures go into "replaced" when its end succeeded.
  std::optional<api::SessionEndResponse> replaced;
  if (session_) {
    Result<api::SessionEndResponse> ended = endRoute();
    if (ended) replaced = *ended;
    session_.reset();  // ended or not, the new route replaces it
  }
  session_ = std::move(*started);
  routes_ = std::move(routes);
  // The route it replaced shared the registry file's name and took the file with it.
  (void)session_->writeInfoFile();
  session::recordRoutesIn(*routes_, *session_);  // so that `tarnwick status` tells the routes' sessions
  // Kept for the current route: routeCostEstimate uses the rate and checkRoute's message uses the
  // cap.
  cap_ = *cap;
  ratePerGB_ = rate;
  // Opens a new generation so events of the replaced route no longer count.
  watch(*session_);

  session::Session& s = *session_;
  Json out = {{"session_id", s.ID},
              {"country", s.Country},
              {"city", s.City},
              {"type", s.Type},
              {"exit_ip", s.GetExitIP()},
              {"proxy_url", s.ProxyURL()},
              {"socks_url", s.SocksURL()},
              {"balance_usd", api::jsonNumber(s.BalanceUSD)},
              {"low_balance", s.LowBalance}};
  std::string text =
      fmt::format("Connected to {}{} ({}), exit IP {}. HTTP proxy: {} (SOCKS5: {})", s.Country,
                  s.City.empty() ? "" : ", " + s.City, s.Type, s.GetExitIP(), s.ProxyURL(), s.SocksURL());
  if (s.LowBalance) text += fmt::format("\nLow balance: {} left.", display::FormatBalance(s.BalanceUSD));
  if (replaced) {
    out["replaced"] = figuresJson(*replaced);
    text += "\nThe previous route was closed: " + figuresText(*replaced);
  }
  return ToolResult::ok(std::move(out), std::move(text));
}

ToolResult Egress::rotate() {
  if (!session_)
    return ToolResult::error(capReached_.empty() ? kNoRoute : capReached_ + " The route is closed.");
  session::Session& s = *session_;
  const std::string previous = s.GetExitIP();
  // client_ is set here because session_ exists only after connect, which returns early without a
  // client.
  Result<api::SessionCreateResponse> answer = client_->RotateSession(s.ID);
  if (!answer) {
    const auto* refusal = answer.error().as<api::APIError>();
    // With no alternative exit or an expired session, a specific message is given and the route is
    // left as it was.
    if (refusal != nullptr && refusal->Code == api::kCodeNoAlternatives) {
      return ToolResult::error(fmt::format("No other exit IP is available in {}: the route keeps {}. {}",
                                           s.Country, previous, refusal->UserMessage()));
    }
    if (refusal != nullptr && refusal->Code == api::kCodeNotFound) {
      return ToolResult::error("The route's session has expired: call connect to open a new route.");
    }
    return ToolResult::error("Rotation failed: " + serviceProblem(answer.error()) +
                             " The route keeps its exit IP.");
  }
  s.adoptSuccessor(*answer);
  {
    std::lock_guard lock(eventsMu_);
    // The new exit replaces the failed upstream, so the old dead reason is cleared; the generation
    // stays, keeping the watch hook in force.
    deadReason_.clear();
  }
  if (s.GetExitIP().empty()) {
    // The configured timeout when positive, else 20 s; stop_ lets a signal end the wait early.
    const auto wait = settings::ExitIPTimeout() > 0ms ? settings::ExitIPTimeout()
                                                      : std::chrono::milliseconds(kRotateExitIPWait);
    std::string ip = session::detectExitIPRetry(s.Port, wait, stop_);
    if (!ip.empty()) s.SetExitIP(std::move(ip));
  }
  if (s.GetExitIP().empty()) {
    return ToolResult::error(
        "Rotation failed: the new exit gives no IP address. Call connect to open a new route.");
  }
  Json out = {{"session_id", s.ID},
              {"exit_ip", s.GetExitIP()},
              {"previous_exit_ip", previous},
              {"country", s.Country}};
  std::string text =
      fmt::format("New exit IP {} (was {}). The proxy URL is unchanged.", s.GetExitIP(), previous);
  return ToolResult::ok(std::move(out), std::move(text));
}

ToolResult Egress::status() {
  Json out;
  std::string text;
  // Read before the branch; without a route both are zero, as routeCostEstimate gives 0.0 then.
  const std::int64_t bytes = routeBytes();
  const std::optional<double> cost = routeCostEstimate();
  if (!session_) {
    out["route"] = "none";
    out["reason"] = capReached_.empty() ? "No route is open." : capReached_;
    text = out["reason"].get<std::string>();
  } else {
    const std::string dead = deadReason();
    // Depleted when the proxy reports its cap or the reason is literally "depleted"; healthy with
    // no reason; dead otherwise.
    out["route"] = session_->Proxy().CapReached() || dead == "depleted" ? "depleted"
                   : dead.empty()                                       ? "healthy"
                                                                        : "dead";
    out["reason"] = dead.empty() ? "" : fmt::format("The route failed: {}. Call rotate or connect.", dead);
    text = fmt::format("Route {} to {}, exit IP {}, proxy {}: {}", out["route"].get<std::string>(),
                       session_->Country, session_->GetExitIP(), session_->ProxyURL(),
                       display::FormatBytes(bytes));
    if (cost) text += ", about " + display::FormatUSD(*cost);
    text += ".";
  }
  // Without a route the same keys are filled with empty strings.
  const session::Session* s = session_.get();
  out["session_id"] = s ? s->ID : "";
  out["country"] = s ? s->Country : "";
  out["city"] = s ? s->City : "";
  out["type"] = s ? s->Type : "";
  out["exit_ip"] = s ? s->GetExitIP() : "";
  out["proxy_url"] = s ? s->ProxyURL() : "";
  out["bytes"] = bytes;
  out["cost_usd"] = cost ? api::jsonNumber(*cost) : Json(nullptr);
  const std::int64_t spentBytes = spentBytes_ + bytes;
  // With a route open but its cost unknown, the total spent is unknown too; what remains
  // under the cap is then reckoned from what earlier routes cost.
  const double spentKnownUSD = spentUSD_ + cost.value_or(0);
  // spent_usd is null only while a route is open whose rate is unknown. With 1.5 spent before and
  // such a route open, spent_usd is null but remaining_usd is still reckoned from 1.5.
  const std::optional<double> spentUSD = cost || !s ? std::optional<double>(spentKnownUSD) : std::nullopt;
  out["spent_bytes"] = spentBytes;
  out["spent_usd"] = spentUSD ? api::jsonNumber(*spentUSD) : Json(nullptr);
  out["remaining_bytes"] = nullptr;
  out["remaining_usd"] = nullptr;
  if (caps_.maxBytes) {
    // Clamped at zero: a 1 GB cap with 1.2 GB spent leaves 0.
    const std::int64_t left = std::max<std::int64_t>(0, caps_.maxBytes->bytes - spentBytes);
    out["remaining_bytes"] = left;
    text += fmt::format(" Data cap: {} left of {}.", display::FormatBytes(left), caps_.maxBytes->text);
  }
  if (caps_.maxSpendUSD) {
    const double left = std::max(0.0, *caps_.maxSpendUSD - spentKnownUSD);
    out["remaining_usd"] = api::jsonNumber(left);
    text += fmt::format(" Spending cap: {} left of {}.", display::FormatUSD(left),
                        display::FormatUSD(*caps_.maxSpendUSD));
  }
  return ToolResult::ok(std::move(out), std::move(text));
}

ToolResult Egress::disconnect() {
  if (!session_)
    return ToolResult::error(capReached_.empty() ? "No route is open: there is nothing to disconnect."
                                                 : capReached_ + " The route is already closed.");
  // When the service's end fails, endRoute keeps session_, so another disconnect calls Stop again.
  Result<api::SessionEndResponse> ended = endRoute();
  if (!ended) {
    return ToolResult::error(fmt::format(
        "The service did not confirm the end of the session ({}). The local proxy is closed; call disconnect "
        "again to retry.",
        ended.error().text()));
  }
  return ToolResult::ok(figuresJson(*ended), "Disconnected: " + figuresText(*ended));
}

ToolResult Egress::fetch(const Json& arguments) {
  if (!session_)
    return ToolResult::error(!capReached_.empty()
                                 ? capReached_ + " The route is closed; requests are never sent without it."
                                 : kNoRoute);
  // Nothing is sent while a dead reason is noted or the proxy reports its cap.
  if (const std::string dead = deadReason(); !dead.empty() || session_->Proxy().CapReached()) {
    return ToolResult::error(
        fmt::format("The route is down ({}): call rotate for a new exit IP, or connect. "
                    "Requests are never sent without a route.",
                    dead.empty() ? "depleted" : dead));
  }
  std::string routeName;
  // A route name is built only when country or city is given; the country defaults to the route's
  // own, so a city alone stays in that country. An empty name means the route's own exit.
  if (arguments.contains("country") || arguments.contains("city")) {
    Result<std::string> named =
        fetchRouteName(arguments.value("country", session_->Country), arguments.value("city", ""));
    if (!named) return ToolResult::error(named.error().text());
    routeName = std::move(*named);
  }
  // url is required (at throws without it); method defaults to GET and body to empty.
  FetchRequest request{.url = arguments.at("url").get<std::string>(),
                       .method = arguments.value("method", "GET"),
                       .headers = {},
                       .body = arguments.value("body", "")};
  if (const auto headers = arguments.find("headers"); headers != arguments.end()) {
    // Each header value must be a JSON string; get throws otherwise.
    for (const auto& [name, value] : headers->items())
      request.headers.emplace_back(name, value.get<std::string>());
  }
  if (std::string problem = requestProblem(request); !problem.empty()) return ToolResult::error(problem);

  Result<FetchResponse> answer =
      fetchThrough(session_->ProxyURL(), request, kTextBodyLimit, stop_, routeName);
  // The bytes of this request may have reached the cap; if checkRoute closed the route, the answer
  // is dropped and the cap message returned.
  checkRoute();
  if (!capReached_.empty() && !session_) {
    return ToolResult::error(capReached_ +
                             " during this request: the route is closed and this server opens no "
                             "more routes. Start it again with a higher cap to go on.");
  }
  // Read after the request, so a failure is blamed on the route only when the route failed too.
  const std::string dead = deadReason();
  if (!answer) {
    if (!dead.empty()) {
      return ToolResult::error(
          fmt::format("The route failed during the request ({}): call rotate or connect.", dead));
    }
    return ToolResult::error(fmt::format(
        "The request failed: {}. The route is up: check the URL, or try again.", answer.error().text()));
  }
  std::string contentType;
  std::optional<std::string> announced;
  // Exact match on lowercase names; when a name repeats, the last value wins.
  for (const auto& [name, value] : answer->headers) {
    if (name == "content-type") contentType = value;
    if (name == "content-length") announced = value;
  }
  const RenderedBody body = renderBody(contentType, answer->body, answer->cut);
  std::string note;
  if (body.truncated) {
    note = fmt::format("The body was cut after {} bytes{}.", body.bytes,
                       announced ? fmt::format(" (the server announced {})", *announced) : "");
  }
  // An answer that arrived while the route failed is still returned, with a note.
  if (!dead.empty()) note += fmt::format(" The route failed during the request ({}).", dead);
  Json out = {{"url", request.url},
              {"status", answer->status},
              {"headers", headersJson(answer->headers)},
              {"body", body.body},
              {"body_encoding", body.base64 ? "base64" : "text"},
              {"body_bytes", body.bytes},
              {"truncated", body.truncated},
              {"note", note}};
  std::string text = fmt::format("HTTP {} · {} · {} bytes{}{}\n\n{}", answer->status,
                                 contentType.empty() ? "no content type" : contentType, body.bytes,
                                 body.base64 ? " · base64" : "", note.empty() ? "" : "\n" + note, body.body);
  return ToolResult::ok(std::move(out), std::move(text));
}

// ---- bookkeeping ----

Result<session::Caps> Egress::remainingCaps() const {
  // Once capReached_ is set, every later call fails here.
  if (!capReached_.empty())
    return fail(capReached_ +
                " This server opens no more routes; start it again with a higher cap to go on.");
  session::Caps left;
  // The caps less what ended routes spent: a 2 GB cap with 0.5 GB spent leaves 1.5 GB for the new
  // route.
  if (caps_.maxBytes)
    left.maxBytes = session::ByteSize{caps_.maxBytes->bytes - spentBytes_, caps_.maxBytes->text};
  if (caps_.maxSpendUSD) left.maxSpendUSD = *caps_.maxSpendUSD - spentUSD_;
  // A byte cap at or below zero, or a spending cap that is not positive (NaN included), opens no
  // route.
  if ((left.maxBytes && left.maxBytes->bytes <= 0) || (left.maxSpendUSD && !(*left.maxSpendUSD > 0))) {
    return fail(
        "The caps of this server are used up: it opens no more routes. Start it again with a higher cap to "
        "go on.");
  }
  return left;
}

Result<api::SessionEndResponse> Egress::endRoute() {
  std::vector<session::RouteFigures> named;
  if (routes_) {
    // The named routes are stopped and their figures taken before the session stops, as their
    // sessions run behind its proxy.
    routes_->Stop();
    named = routes_->Figures();
  }
  // Read while session_ is still set; after the reset routeBytes gives 0.
  const std::int64_t used = routeBytes();
  Result<api::SessionEndResponse> ended = session_->Stop();
  // On failure nothing is added to the spent totals and session_ is kept.
  if (!ended) return fail(ended.error());
  *ended = session::withRoutes(*ended, named);
  {
    std::lock_guard lock(eventsMu_);
    ++generation_;  // the ended route's late events are no news
    deadReason_.clear();
  }
  // Sums the figures over the session and the successors that rotate adopted.
  const api::SessionEndResponse total = session_->chainTotals(*ended);
  // The caps count what the local proxy carried; the money is the service's figure.
  spentBytes_ += used;
  // A negative cost is counted as zero.
  spentUSD_ += std::max(total.CostUSD, 0.0);
  session_.reset();
  return total;
}

void Egress::checkRoute() {
  // Acts only when the proxy reports its cap reached.
  if (!session_ || !session_->Proxy().CapReached()) return;
  const std::int64_t used = routeBytes();
  Result<api::SessionEndResponse> ended = endRoute();
  // When the end fails, the local byte count and the estimated cost are still added and the
  // session dropped, so the cap state holds either way.
  if (!ended) {
    display::Error("Failed to end the session at its cap: {}", ended.error().text());
    spentBytes_ += used;
    spentUSD_ += routeCostEstimate().value_or(0);
    session_.reset();
  } else {
    display::SessionSummary("Disconnected.", ended->DurationSec, ended->BytesTotal, ended->CostUSD,
                            ended->BalanceUSD);
  }
  const api::SessionEndResponse spent{
      .SessionID = "", .DurationSec = 0, .BytesTotal = spentBytes_, .CostUSD = spentUSD_, .BalanceUSD = 0};
  // Once set, this text makes remainingCaps refuse and changes the errors of rotate, disconnect,
  // fetch and status.
  capReached_ = session::capReachedMessage(caps_, cap_, spentBytes_, spent);
  display::Warn("{}", capReached_);
}

void Egress::shutdown() {
  if (!session_) return;
  Result<api::SessionEndResponse> ended = endRoute();
  // On failure the summary is skipped and session_ stays.
  if (!ended) {
    display::Error("Failed to disconnect: {}", ended.error().text());
    return;
  }
  display::SessionSummary("Disconnected.", ended->DurationSec, ended->BytesTotal, ended->CostUSD,
                          ended->BalanceUSD);
}

void Egress::watch(session::Session& session) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(eventsMu_);
    // Callbacks of an earlier session carry a smaller number and are dropped at the check below.
    generation = ++generation_;
    deadReason_.clear();
  }
  session.SetOnUpstreamDead([this, generation](const std::string& reason) {
    {
      std::lock_guard lock(eventsMu_);
      if (generation != generation_) return;
      deadReason_ = reason;
    }
    // Called outside the lock.
    wake_();
  });
  // Before the hook was in place.
  if (session.Proxy().CapReached()) wake_();
}

std::string Egress::deadReason() const {
  // Returns a copy taken under the lock, as the proxy's threads write it.
  std::lock_guard lock(eventsMu_);
  return deadReason_;
}

std::int64_t Egress::routeBytes() const {
  return session_ ? session_->Meter()->CapTotal() : 0;  // with the routes fetch named
}

std::optional<double> Egress::routeCostEstimate() const {
  if (!session_) return 0.0;
  // Unknown rate gives no estimate; otherwise bytes / 1e9 × rate: 250,000,000 bytes at $4/GB gives
  // $1.
  if (!(ratePerGB_ > 0)) return std::nullopt;
  return static_cast<double>(routeBytes()) / kBytesPerGB * ratePerGB_;
}

}  // namespace tarnwick::mcp
