#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "common/error.h"

namespace tarnwick::sim {

/// An account the simulator starts with.
struct SeedAccount {
  std::string Email;
  std::string APIKey;  ///< raw key; only its hash is kept
  double BalanceUSD = 0;
  std::optional<api::BalanceRates> Rates;  ///< the seed's rates when absent
};

/// Everything the simulator starts from (sim/seed.json, then flags).
struct Seed {
  std::vector<SeedAccount> Accounts;
  api::BalanceRates Rates{4.0, 1.0};  ///< default price per gigabyte
  double LowBalanceUSD = 1.0;         ///< below this the balance is "low"
  double NewAccountBalanceUSD = 0;    ///< balance of an account a login creates
  api::LocationsResponse Locations;
  api::VersionResponse Version;
  std::string LoginCode;  ///< the one code accepted; empty: a random code per request
  std::string Gateway = "127.0.0.1:41990";
  bool SendExitIP = true;  ///< create and rotate answers carry the exit IP
};

/// Reads a seed from JSON text (members as in sim/seed.json).
Result<Seed> parseSeed(std::string_view text);

/// Reads a seed file.
Result<Seed> loadSeed(const std::string& path);

}  // namespace tarnwick::sim
