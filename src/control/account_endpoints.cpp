// /status, /countries and /balance: finished lines the shell prints as they are.
#include <fmt/format.h>
#include <httplib.h>

#include "common/utf8.h"
#include "config/validate.h"
#include "control/controller.h"
#include "control/replies.h"
#include "control/uptime.h"
#include "display/format.h"

namespace tarnwick::control {
namespace {

// Returned with status 500 whenever the account service call fails, whatever the cause.
constexpr const char* kCannotReach = "ERROR Cannot reach Tarnwick. Check your connection.\n";

/// The text padded with spaces to `width` characters; a longer one whole.
std::string padded(const std::string& text, std::size_t width) {
  // Width is counted in code points, not bytes. "Côte" is five bytes but four code points, so
  // padding it to 20 adds 16 spaces.
  const std::size_t count = utf8::runeCount(text);
  return count >= width ? text : text + std::string(width - count, ' ');
}

std::string countryLine(const std::string& code, const std::string& name, const std::string& ips) {
  // Code and name columns are 6 and 20 characters wide. A longer value pushes the columns after it
  // along rather than being cut.
  return fmt::format("  {} {} {}\n", padded(code, 6), padded(name, 20), ips);
}

std::string citiesOf(const api::Location& location) {
  // A missing list and an empty list give the same single line.
  if (!location.Cities || location.Cities->empty()) {
    return fmt::format("  No cities listed for {}\n", location.Country);
  }
  std::string lines = fmt::format("  Available cities in {} ({}):\n", location.CountryName, location.Country);
  for (const api::City& city : *location.Cities) {
    lines += fmt::format("    {} {} res / {} dc\n", padded(city.Name, 20), city.ResidentialCount,
                         city.DatacenterCount);
  }
  return lines;
}

}  // namespace

void Controller::httpStatus(const httplib::Request&, httplib::Response& res) {
  // Holds the lock while it writes, so a reply never mixes two states.
  std::lock_guard lock(mu_);
  // Said only of an isolated shell, whose network reaches nothing but the route.
  const std::string isolation = isolatedListener_ ? "  Isolated: yes\n" : "";
  // Not connected and isolated gives a different reply from not connected alone, and adds the
  // isolation line.
  if (!sess_ && isolatedListener_) {
    // As the prompt says it: nothing goes direct from an isolated shell.
    return replyText(res, 200, "Not connected · no route (isolated).\n" + isolation);
  }
  if (!sess_) return replyText(res, 200, "Not connected.\n");
  // Uptime is wall-clock time since the session's StartTime, truncated to whole seconds.
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - sess_->StartTime);
  std::string reply = fmt::format("  Country:  {}\n", sess_->Country);
  reply += fmt::format("  Exit IP:  {}\n", sess_->GetExitIP());
  reply += fmt::format("  Health:   {}\n", healthy_ ? "healthy" : "unhealthy");
  reply += fmt::format("  Uptime:   {}\n", formatUptime(uptime));
  reply += isolation;
  replyText(res, 200, reply);
}

void Controller::httpCountries(const httplib::Request& req, httplib::Response& res) {
  Result<api::LocationsResponse> catalogue = client_.GetLocations();
  if (!catalogue) return replyText(res, 500, kCannotReach);
  // A reply without locations is treated as an empty list, which gives a table of headers only.
  const std::vector<api::Location> locations = catalogue->Locations.value_or(std::vector<api::Location>{});

  if (const std::string wanted = req.get_param_value("country"); !wanted.empty()) {
    // Normalized before lookup, so "uk" finds GB. An unknown code still replies 200, echoing the
    // normalized code.
    const std::string code = config::NormalizeCountry(wanted);
    for (const api::Location& location : locations) {
      if (location.Country == code) return replyText(res, 200, citiesOf(location));
    }
    return replyText(res, 200, fmt::format("  Unknown country: {}\n", code));
  }

  std::string table = countryLine("Code", "Country", "IPs");
  // The rule characters are multibyte, but padded counts code points, so they line up under the
  // header text.
  table += countryLine("────", "───────", "───");
  for (const api::Location& location : locations) {
    table += countryLine(location.Country, location.CountryName,
                         fmt::format("{} res / {} dc", location.ResidentialCount, location.DatacenterCount));
  }
  replyText(res, 200, table);
}

void Controller::httpBalance(const httplib::Request&, httplib::Response& res) {
  Result<api::BalanceResponse> balance = client_.GetBalance();
  // Any failure of the balance call gives the same reply as an unreachable service.
  if (!balance) return replyText(res, 500, kCannotReach);
  std::string reply = fmt::format("  Account: {}\n", balance->Email);
  reply += fmt::format("  Balance: {}\n", display::FormatBalance(balance->BalanceUSD));
  reply += fmt::format("  Rate:    ${:.2f}/GB (residential) | ${:.2f}/GB (datacenter)\n",
                       balance->Rates.ResidentialPerGB, balance->Rates.DatacenterPerGB);
  replyText(res, 200, reply);
}

}  // namespace tarnwick::control
