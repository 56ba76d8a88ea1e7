#pragma once

// The SOCKS5 side of the local proxy's first bytes: the client's greeting
// (its offered authentication methods) and its request, read as pure
// functions over the bytes received so far.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::proxy::socks {

inline constexpr char kVersion = 0x05;

/// What a connection's first byte says it speaks.
enum class FirstByte {
  Http,    ///< anything an HTTP request line may begin with
  Socks5,  ///< the SOCKS version 5
  Other,   ///< SOCKS4 or another binary protocol: closed without a reply
};
FirstByte classifyFirstByte(char first);

/// The reply codes of a SOCKS5 request.
enum class ReplyCode : std::uint8_t {
  Succeeded = 0x00,
  GeneralFailure = 0x01,
  NotAllowedByRuleset = 0x02,
  NetworkUnreachable = 0x03,
  HostUnreachable = 0x04,
  ConnectionRefused = 0x05,
  TtlExpired = 0x06,
  CommandNotSupported = 0x07,
  AddressTypeNotSupported = 0x08,
};

/// The server's choice of method: no authentication.
inline constexpr std::string_view kMethodNoAuth{"\x05\x00", 2};
/// The server's answer when the client offers no method it accepts; the connection closes.
inline constexpr std::string_view kMethodNoneAcceptable{"\x05\xff", 2};

struct Greeting {
  enum class Outcome {
    Incomplete,          ///< more bytes needed
    NotSocks5,           ///< another version: closed without a reply
    NoAcceptableMethod,  ///< "no authentication" not offered
    NoAuth,              ///< "no authentication" offered
  };
  Outcome outcome = Outcome::Incomplete;
  std::size_t end = 0;  ///< where the greeting ends, once complete
};

/// Reads "VER NMETHODS METHODS..." from the start of `bytes`.
Greeting parseGreeting(std::string_view bytes);

struct Request {
  enum class Outcome {
    Incomplete,  ///< more bytes needed
    Malformed,   ///< not a SOCKS5 request: closed without a reply
    Refused,     ///< answered with `refusal`, then closed
    Connect,     ///< a CONNECT to `target`
  };
  Outcome outcome = Outcome::Incomplete;
  ReplyCode refusal = ReplyCode::GeneralFailure;
  /// "host:port" as the gateway takes it: a name as the client sent it, an
  /// IPv4 address in dotted form, an IPv6 address in brackets.
  std::string target;
  std::size_t end = 0;  ///< where the request ends, once complete
};

/// Reads "VER CMD RSV ATYP DST.ADDR DST.PORT" from the start of `bytes`.
/// Only CONNECT is served; names must be host names (letters, digits, '-',
/// '.', '_'), so nothing the client sends can change the gateway request.
Request parseRequest(std::string_view bytes);

/// The ten bytes of a reply to a request, bound address 0.0.0.0:0 (the
/// address the exit uses is the gateway's to know).
std::array<char, 10> replyBytes(ReplyCode code);

/// The reply that stands for one of the proxy's HTTP answers (by status
/// code): route dead or rotating, depleted, refused credentials, gateway
/// failure and the gateway's own refusals. 200 is success.
ReplyCode replyCodeForHttpStatus(int status);

}  // namespace tarnwick::proxy::socks
