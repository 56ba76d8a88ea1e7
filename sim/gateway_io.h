#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>

#include "sim/gateway_asio.h"

namespace tarnwick::sim {

/// Why a head could not be read.
enum class HeadError { closed, tooLarge, failed };

/// Reads from `socket` into `buffer` (which may already hold bytes) until it
/// holds a whole HTTP head, at most `limit` bytes long. Gives the head's
/// length; the bytes after it stay in `buffer`.
asio::awaitable<tl::expected<std::size_t, HeadError>> readHead(asio::ip::tcp::socket& socket,
                                                               std::string& buffer, std::size_t limit);

/// Writes all of `bytes`; gives the error, if any.
asio::awaitable<std::error_code> writeAll(asio::ip::tcp::socket& socket, std::string_view bytes);

/// Writes a final answer, then reads and drops what the peer still sends
/// (at most a little while and a little data), so that closing does not reset
/// the connection before the peer has read the answer.
asio::awaitable<void> answerAndClose(asio::ip::tcp::socket& socket, std::string_view answer);

/// Reads and drops whatever the peer sends until it closes or the connection fails.
asio::awaitable<void> discardUntilClosed(asio::ip::tcp::socket& socket);

/// Connects `socket` to `endpoint`, giving up after `limit` (asio::error::timed_out).
asio::awaitable<std::error_code> dial(asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint endpoint,
                                      std::chrono::milliseconds limit);

}  // namespace tarnwick::sim
