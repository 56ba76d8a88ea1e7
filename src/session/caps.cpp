/*
 * Turns the user's data and spending caps into one byte limit for a session and words the message
 * shown when it is reached. resolveCap asks the service for the rates only when a spending cap is
 * set, converts dollars to bytes at the IP type's rate, and keeps the smaller limit;
 * capReachedMessage reads the bySpend flag it recorded to say which cap stopped the session.
 */
#include "session/caps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "display/format.h"

namespace tarnwick::session {
namespace {

constexpr double kBytesPerGB = 1e9;

double rateFor(const api::BalanceRates& rates, const std::string& ipType) {
  if (ipType == "residential") return rates.ResidentialPerGB;
  if (ipType == "datacenter") return rates.DatacenterPerGB;
  return std::max(rates.ResidentialPerGB, rates.DatacenterPerGB);
}

// What `usd` buys at `ratePerGB`, at least one byte.
std::int64_t bytesFor(double usd, double ratePerGB) {
  // $0.50 at $2 per GB: 0.25 × 10^9 gives 250,000,000 bytes.
  const double bytes = std::floor(usd / ratePerGB * kBytesPerGB);
  // The negated test is also true for NaN and infinity, which thus become the int64 maximum.
  if (!(bytes < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(bytes));
}

}  // namespace

Result<SessionCap> resolveCap(const Caps& caps, const api::Client& client, const std::string& ipType) {
  SessionCap cap;
  if (caps.maxBytes) cap.bytes = caps.maxBytes->bytes;
  if (!caps.maxSpendUSD) return cap;

  Result<api::BalanceResponse> balance =
      client.GetBalance(api::BalanceQuery{.Type = ipType, .SessionID = ""});
  if (!balance) return fail(balance.error().wrap("cannot apply --max-spend: the rates could not be read"));
  const double rate = rateFor(balance->Rates, ipType);
  if (!(rate > 0)) {
    return fail(fmt::format("cannot apply --max-spend: the service gave no rate for {} traffic", ipType));
  }
  const std::int64_t spendBytes = bytesFor(*caps.maxSpendUSD, rate);
  cap.ratePerGB = rate;
  // A data cap of 0 means none; on a tie the spending cap wins, so the message names it.
  if (cap.bytes == 0 || spendBytes <= cap.bytes) {
    cap.bytes = spendBytes;
    cap.bySpend = true;
  }
  return cap;
}

std::string capReachedMessage(const Caps& caps, const SessionCap& cap, std::int64_t bytesUsed,
                              const Result<api::SessionEndResponse>& ended) {
  if (!cap.bySpend) return fmt::format("Data cap reached ({})", caps.maxBytes ? caps.maxBytes->text : "");
  // Without the service's figure, the cost is estimated from the bytes: 250,000,000 bytes at $2
  // per GB gives $0.50.
  const double spent = ended ? ended->CostUSD : static_cast<double>(bytesUsed) / kBytesPerGB * cap.ratePerGB;
  return fmt::format("Spending cap reached ({} of {})", display::FormatUSD(spent),
                     display::FormatUSD(caps.maxSpendUSD.value_or(0)));
}

}  // namespace tarnwick::session
