/*
 * Turns seed JSON into a Seed: loadSeed reads the whole file, parseSeed parses the text, and the
 * decodeValue overloads fill each field through an ObjectReader whose status carries any failed
 * read.
 */
#include "sim/seed.h"

#include <fstream>
#include <sstream>

namespace tarnwick::sim {

Status decodeValue(const api::Json& value, SeedAccount& account) {
  api::ObjectReader in(value);
  in.read("email", account.Email);
  in.read("api_key", account.APIKey);
  in.read("balance_usd", account.BalanceUSD);
  in.read("rates", account.Rates);
  return in.status();
}

Status decodeValue(const api::Json& value, Seed& seed) {
  api::ObjectReader in(value);
  // Nested values such as accounts and the version answer are decoded by their own decodeValue
  // overloads, found through the reader.
  in.read("accounts", seed.Accounts);
  in.read("rates", seed.Rates);
  in.read("low_balance_usd", seed.LowBalanceUSD);
  in.read("new_account_balance_usd", seed.NewAccountBalanceUSD);
  in.read("locations", seed.Locations.Locations);
  in.read("version", seed.Version);
  in.read("login_code", seed.LoginCode);
  in.read("gateway", seed.Gateway);
  in.read("send_exit_ip", seed.SendExitIP);
  return in.status();
}

Result<Seed> parseSeed(std::string_view text) {
  Result<api::Json> json = api::parseJson(text);
  if (!json) return fail(json.error());
  Seed seed;
  // A JSON text that parses but does not match the seed's members fails here with the reader's
  // error.
  if (Status done = decodeValue(*json, seed); !done) return fail(done.error());
  return seed;
}

Result<Seed> loadSeed(const std::string& path) {
  std::ifstream file(path);
  if (!file) return fail("cannot open " + path);
  std::ostringstream text;
  text << file.rdbuf();
  Result<Seed> seed = parseSeed(text.str());
  // Errors are wrapped with the seed's path, so a parse failure names the file it came from.
  if (!seed) return fail(seed.error().wrap("seed " + path));
  return seed;
}

}  // namespace tarnwick::sim
