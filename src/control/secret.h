#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tarnwick::control {

/// The request header that carries the control server's per-run secret.
inline constexpr const char* kSecretHeader = "X-Tarnwick-Secret";

/// 32 bytes from the system's cryptographic random source, written as 64
/// lower-case hex characters.
Result<std::string> NewSecret();

/// Whether `given` is the secret; compared in constant time once the lengths
/// agree. An empty secret matches nothing.
bool SecretMatches(std::string_view given, std::string_view secret);

}  // namespace tarnwick::control
