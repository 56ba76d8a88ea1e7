#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>
#include <tuple>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>

#include "proxy/conn.h"

namespace tarnwick::proxy {

/// Writes all of `bytes` to `conn`; the error of a failed write, if any.
asio::awaitable<std::error_code> writeAll(Conn& conn, std::string_view bytes);

/// Reads what `conn` has, waiting until it has something (a plain TCP
/// connection tries at once and waits for readiness only when it is empty).
/// End of stream comes as an error (see `isEndOfStream`).
asio::awaitable<std::tuple<std::error_code, std::size_t>> readSome(Conn& conn,
                                                                   asio::mutable_buffer buffer);

/// Whether a read error means the peer ended its stream in good order.
bool isEndOfStream(const std::error_code& ec);

/// Whether a non-blocking socket call only said "not now".
inline bool wouldBlock(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace tarnwick::proxy
