#pragma once

// Asio pieces the gateway and the benchmark tools share. Asio moved as_tuple
// out of "experimental" in 1.24; this header hides the difference.

// First: it sets Asio up for this compiler.
#include "proxy/asio_compat.h"
// The rest of Asio, TLS streams among it.
#include <asio.hpp>
#include <asio/ssl.hpp>

#if ASIO_VERSION >= 102400
#include <asio/as_tuple.hpp>
#else
#include <asio/experimental/as_tuple.hpp>
#endif
#include <asio/experimental/awaitable_operators.hpp>

namespace tarnwick::sim {

#if ASIO_VERSION >= 102400
/// Completion token for coroutines that return errors as a tuple instead of throwing.
inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
#else
/// Completion token for coroutines that return errors as a tuple instead of throwing.
inline constexpr auto nothrow = asio::experimental::as_tuple(asio::use_awaitable);
#endif

}  // namespace tarnwick::sim
