#pragma once

// The Asio names the proxy uses, in one place. Every source file takes Asio
// from here (or from a header that includes this one first), never directly:
// the coroutine settings below must come before Asio's own configuration.
//
// Coroutines under Clang: Asio before 1.24 looks for Clang's old coroutines-TS
// form and misses C++20 coroutines, so they are announced to it here from the
// compiler's own feature macros. Later Asio versions detect them themselves.
//
// Version drift: Debian ships Asio 1.22, where as_tuple still lives in
// asio::experimental; 1.24 and later have asio::as_tuple (and newer releases
// drop the experimental header).
//
// Executor: every coroutine, socket and timer of the proxy runs on an
// io_context. Naming its executor type directly, instead of the type-erased
// any_io_executor (56 bytes, an indirect call per dispatch), keeps coroutine
// frames, sockets and timers small and dispatch direct.

#include <asio/version.hpp>

#if defined(__clang__) && ASIO_VERSION < 102400 && defined(__cpp_impl_coroutine) && \
    __cpp_impl_coroutine >= 201902L && __has_include(<coroutine>)
#ifndef ASIO_HAS_CO_AWAIT
#define ASIO_HAS_CO_AWAIT 1
#endif
#ifndef ASIO_HAS_STD_COROUTINE
#define ASIO_HAS_STD_COROUTINE 1
#endif
#endif

#include <asio/awaitable.hpp>
#include <asio/basic_socket_acceptor.hpp>
#include <asio/basic_stream_socket.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/basic_resolver.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>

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

using Executor = asio::io_context::executor_type;
/// A coroutine of the proxy.
template <class T = void>
using Task = asio::awaitable<T, Executor>;
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, Executor>;
using TcpAcceptor = asio::basic_socket_acceptor<asio::ip::tcp, Executor>;
using TcpResolver = asio::ip::basic_resolver<asio::ip::tcp, Executor>;
using SteadyTimer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                               asio::wait_traits<std::chrono::steady_clock>, Executor>;

/// Completion token that makes an awaited operation a `Task`.
inline constexpr asio::use_awaitable_t<Executor> use_task{};
/// Completion token for coroutines that take errors as values: an awaited
/// operation gives a tuple (error_code, results...) instead of throwing.
inline constexpr auto use_nothrow = as_tuple(use_task);

namespace awaitable_operators = asio::experimental::awaitable_operators;

}  // namespace tarnwick::proxy
