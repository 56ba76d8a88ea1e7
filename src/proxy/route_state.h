#pragma once

#include <cstdint>

namespace tarnwick::proxy {

/// Route states of a `Server`: they decide what new client connections get.
inline constexpr std::int32_t RouteHealthy = 0;   ///< served
inline constexpr std::int32_t RouteDead = 1;      ///< the 503 reply
inline constexpr std::int32_t RouteRotating = 2;  ///< the 503 reply
inline constexpr std::int32_t RouteDepleted = 3;  ///< the 402 reply

}  // namespace tarnwick::proxy
