/*
 * Issues and checks the simulator's email login codes. sendLoginCode stores one code per email
 * under the service mutex and passes it to the log if one is set. verifyLogin consumes that code
 * and binds the submitted API key hash to the account. A new code for the same email replaces the
 * pending one, so only the latest code works.
 */
#include "sim/service.h"

#include <fmt/format.h>

#include "build_info.h"
#include "sim/random_text.h"

namespace tarnwick::sim {
namespace {

constexpr std::size_t kCodeDigits = 6;

// Accepts only lowercase hex digits. An empty text also passes, so callers check the length
// separately.
bool isLowerHex(std::string_view text) { return text.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// The hash is 64 hex digits; the prefix is the key's own prefix and its
// first 8 hex digits.
bool plausibleKey(std::string_view hash, std::string_view prefix) {
  std::string_view keyPrefix = build::kKeyPrefix;
  return hash.size() == 64 && isLowerHex(hash) && prefix.size() == keyPrefix.size() + 8 &&
         prefix.starts_with(keyPrefix) && isLowerHex(prefix.substr(keyPrefix.size()));
}

// Example: "a@b" passes (at is 1 and 2 < 3), while "@b", "a@" and "a b@c" fail.
bool plausibleEmail(std::string_view email) {
  auto at = email.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < email.size() &&
         email.find_first_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Answer<void> SimService::sendLoginCode(const api::LoginCodeRequest& request) {
  if (!plausibleEmail(request.Email)) {
    return tl::unexpected(Refusal{400, "Enter a valid email address.", "invalid_email"});
  }
  std::string code;
  {
    std::lock_guard lock(mu_);
    // A seeded LoginCode makes every code predictable; otherwise the code is six random digits.
    code = seed_.LoginCode.empty() ? randomDigits(kCodeDigits) : seed_.LoginCode;
    pendingCodes_[request.Email] = code;
  }
  if (log_) log_(fmt::format("login code for {}: {}", request.Email, code));
  return {};
}

Answer<api::LoginResponse> SimService::verifyLogin(const api::LoginVerification& request) {
  std::lock_guard lock(mu_);
  auto pending = pendingCodes_.find(request.Email);
  // The code is compared before the key, so a refused key hash leaves the code pending for another
  // attempt.
  if (pending == pendingCodes_.end() || request.OTP.empty() || pending->second != request.OTP) {
    return tl::unexpected(Refusal{400, "Invalid or expired code.", "invalid_code"});
  }
  if (!plausibleKey(request.KeyHash, request.KeyPrefix)) {
    return tl::unexpected(Refusal{400, "Invalid API key hash.", "invalid_key"});
  }
  pendingCodes_.erase(pending);
  Account& account = accountLocked(request.Email);
  addKeyLocked(account, request.KeyHash, request.KeyPrefix);
  return api::LoginResponse{"", account.email, availableLocked(account)};
}

}  // namespace tarnwick::sim
