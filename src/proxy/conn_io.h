#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <system_error>
#include <tuple>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// Writes all of `bytes` to `conn`; the error of a failed write, if any.
Task<std::error_code> writeAll(Conn& conn, std::string_view bytes);

/// Reads what `conn` has, waiting until it has something. End of stream
/// comes as an error (see `isEndOfStream`).
Task<std::tuple<std::error_code, std::size_t>> readSome(Conn& conn, asio::mutable_buffer buffer);

/// Whether a read error means the peer ended its stream in good order.
bool isEndOfStream(const std::error_code& ec);

/// Whether a non-blocking call only said "not now" (from Asio or from a
/// system call made directly).
inline bool wouldBlock(const std::error_code& ec) {
  if (ec.category() != asio::error::get_system_category() && ec.category() != std::system_category())
    return false;
  return ec.value() == EAGAIN || ec.value() == EWOULDBLOCK;
}

}  // namespace tarnwick::proxy
