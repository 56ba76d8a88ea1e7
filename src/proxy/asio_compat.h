#pragma once

// One place for the Asio names that moved between releases: Debian ships
// 1.22, where as_tuple still lives in asio::experimental; 1.24 and later have
// asio::as_tuple (and newer releases drop the experimental header).

#include <asio/version.hpp>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#if ASIO_VERSION >= 102400
#include <asio/as_tuple.hpp>
#else
#include <asio/experimental/as_tuple.hpp>
#endif

namespace tarnwick::proxy {

#if ASIO_VERSION >= 102400
using asio::as_tuple;
#else
using asio::experimental::as_tuple;
#endif

/// Completion token for coroutines that take errors as values: an awaited
/// operation gives a tuple (error_code, results...) instead of throwing.
inline constexpr auto use_nothrow = as_tuple(asio::use_awaitable);

namespace awaitable_operators = asio::experimental::awaitable_operators;

}  // namespace tarnwick::proxy
