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
/// The server's choice of method: user name and password (RFC 1929).
inline constexpr std::string_view kMethodUserPass{"\x05\x02", 2};
/// The answer to a user name and password: accepted (the password is not looked at).
inline constexpr std::string_view kUserPassAccepted{"\x01\x00", 2};
/// The answer to a malformed user name and password message; the connection closes.
inline constexpr std::string_view kUserPassRefused{"\x01\x01", 2};
/// The server's answer when the client offers no method it accepts; the connection closes.
inline constexpr std::string_view kMethodNoneAcceptable{"\x05\xff", 2};

struct Greeting {
  enum class Outcome {
    Incomplete,          ///< more bytes needed
    NotSocks5,           ///< another version: closed without a reply
    NoAcceptableMethod,  ///< "no authentication" not offered
    NoAuth,              ///< "no authentication" offered
    UserPass,            ///< "user name and password" offered (chosen over no authentication)
  };
  Outcome outcome = Outcome::Incomplete;
  std::size_t end = 0;  ///< where the greeting ends, once complete
};

/// Reads "VER NMETHODS METHODS..." from the start of `bytes`.
Greeting parseGreeting(std::string_view bytes);

/// A user name and password message (RFC 1929): "VER ULEN UNAME PLEN PASSWD".
struct UserPass {
  enum class Outcome {
    Incomplete,  ///< more bytes needed
    Malformed,   ///< not version 1: refused
    Complete,    ///< `user` holds the user name
  };
  Outcome outcome = Outcome::Incomplete;
  std::string user;
  std::size_t end = 0;  ///< where the message ends, once complete
};

/// Reads a user name and password message from the start of `bytes`.
UserPass parseUserPass(std::string_view bytes);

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
