#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// The most a client's request head may take.
inline constexpr std::size_t kMaxRequestHead = 8192;

/// A request line split at single spaces into method, target and the rest
/// (which keeps any further spaces).
struct RequestLine {
  std::string_view method;
  std::string_view target;
  std::string_view rest;
};

/// The bytes up to the first "\r\n", or all of them when there is none.
std::string_view requestLineOf(std::string_view bytes);

/// Splits a request line; none when it has fewer than three parts.
std::optional<RequestLine> splitRequestLine(std::string_view line);

/// Where a complete head ends in `bytes`, or none while more must be read.
/// A head is complete with its request line; a CONNECT head only with the
/// blank line that ends its header lines. A malformed request line is
/// complete too, so that it can be refused at once.
std::optional<std::size_t> requestHeadEnd(std::string_view bytes);

/// A client's request head as read from the connection.
struct RequestHead {
  enum class Outcome {
    Complete,  ///< `bytes` hold the head (and whatever came with it)
    TooLarge,  ///< no complete head within kMaxRequestHead bytes
    Closed,    ///< the client went away first; it gets no reply
    Socks5,    ///< the first byte is SOCKS5's: `bytes` hold what was read so far
    NotHttp,   ///< the first byte begins no HTTP request (SOCKS4, say): closed without a reply
  };
  Outcome outcome = Outcome::Closed;
  std::string bytes;    ///< everything read
  std::size_t end = 0;  ///< where the head ends in `bytes`
};

/// Reads a request head that may arrive in several pieces into `head`
/// (filled in place: heads are up to 8 KiB). A client that ends its stream
/// after part of a head gets it taken as it stands.
Task<> readRequestHead(Conn& client, RequestHead& head);

}  // namespace tarnwick::proxy
