/*
 * Makes a per-run secret from 32 random bytes written as 64 hex characters, and checks a presented
 * value against it without stopping at the first differing byte.
 */
#include "control/secret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace tarnwick::control {

Result<std::string> NewSecret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("no cryptographic random source");
  constexpr const char* kHex = "0123456789abcdef";
  std::string secret;
  secret.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble comes first, so byte 0xa7 gives "a7".
    secret += kHex[b >> 4];
    secret += kHex[b & 0x0f];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return secret;
}

bool SecretMatches(std::string_view given, std::string_view secret) {
  if (secret.empty() || given.size() != secret.size()) return false;
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace tarnwick::control
