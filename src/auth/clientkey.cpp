/*
 * Makes client API keys from 32 random bytes, hashes keys with HMAC-SHA256 under a build-time key,
 * and cuts the leading part of a key that is sent alongside its hash. lowerHex turns both the
 * random bytes and the digests into lower-case hexadecimal.
 */
#include "auth/clientkey.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

#include "build_info.h"

namespace tarnwick::auth {
namespace {

constexpr std::size_t kRandomBytes = 32;
constexpr std::size_t kPrefixLength = 11;

std::string lowerHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

std::string openSslErrorText() {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

}  // namespace

Result<std::string> GenerateRawKey() {
  std::array<unsigned char, kRandomBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("random source: " + openSslErrorText());
  }
  // The build prefix is followed by 64 hex digits. With the three-character prefix the header
  // describes, the key is 67 characters long, and KeyPrefix's 11 characters are that prefix plus
  // the first 8 hex digits.
  return std::string(build::kKeyPrefix) + lowerHex(bytes.data(), bytes.size());
}

std::string hashToken(std::string_view message, std::string_view key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length);
  // length is the size of the digest HMAC wrote, 32 bytes for SHA-256, so the result is 64 hex
  // digits.
  return lowerHex(digest.data(), length);
}

std::string HashClientKey(std::string_view rawKey) { return hashToken(rawKey, build::kClientKeySecret); }

std::string KeyPrefix(std::string_view rawKey) { return std::string(rawKey.substr(0, kPrefixLength)); }

}  // namespace tarnwick::auth
