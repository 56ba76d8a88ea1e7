#pragma once

#include <cstddef>
#include <string>

namespace tarnwick::sim {

/// `bytes` random bytes as lower-case hexadecimal digits.
std::string randomHex(std::size_t bytes);

/// `count` random decimal digits.
std::string randomDigits(std::size_t count);

}  // namespace tarnwick::sim
