#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tarnwick::auth {

/// A new raw API key: the build's three-character prefix and 64 lower-case
/// hexadecimal digits of 32 random bytes.
Result<std::string> GenerateRawKey();

/// Lower-case hexadecimal HMAC-SHA256 of `message` under `key`.
std::string hashToken(std::string_view message, std::string_view key);

/// The hash the service keeps of a raw key: hashToken under the shared key.
std::string HashClientKey(std::string_view rawKey);

/// The first 11 characters of a raw key (all of it when shorter).
std::string KeyPrefix(std::string_view rawKey);

}  // namespace tarnwick::auth
