#include "proxy/socks_head.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>

namespace tarnwick::proxy::socks {
namespace {

constexpr std::uint8_t kNoAuthMethod = 0x00;
constexpr std::uint8_t kUserPassMethod = 0x02;
constexpr std::uint8_t kUserPassVersion = 0x01;
constexpr std::uint8_t kConnect = 0x01;
constexpr std::uint8_t kAddressIPv4 = 0x01;
constexpr std::uint8_t kAddressName = 0x03;
constexpr std::uint8_t kAddressIPv6 = 0x04;
constexpr std::size_t kFixedPart = 4;  // VER CMD RSV ATYP

std::uint8_t byteAt(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// How many address bytes follow the fixed part, or 0 for an address type
// that is not known; `bytes` holds at least the fixed part (and the length
// byte of a name when there is one).
std::size_t addressLength(std::string_view bytes) {
  switch (byteAt(bytes, 3)) {
    case kAddressIPv4:
      return 4;
    case kAddressIPv6:
      return 16;
    case kAddressName:
      return bytes.size() > kFixedPart ? 1 + std::size_t{byteAt(bytes, kFixedPart)} : 1;
    default:
      return 0;
  }
}

Request refused(ReplyCode code) {
  Request r;
  r.outcome = Request::Outcome::Refused;
  r.refusal = code;
  return r;
}

std::string addressText(int family, std::string_view raw) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, raw.data(), text, sizeof text);
  return text;
}

}  // namespace

FirstByte classifyFirstByte(char first) {
  if (first == kVersion) return FirstByte::Socks5;
  // Below the line feed no HTTP request line begins, but SOCKS4 (0x04) and
  // other versions of SOCKS do.
  if (static_cast<std::uint8_t>(first) < 0x0a) return FirstByte::Other;
  return FirstByte::Http;
}

Greeting parseGreeting(std::string_view bytes) {
  Greeting g;
  if (bytes.empty()) return g;
  if (bytes[0] != kVersion) {
    g.outcome = Greeting::Outcome::NotSocks5;
    return g;
  }
  if (bytes.size() < 2) return g;
  const std::size_t end = 2 + std::size_t{byteAt(bytes, 1)};
  if (bytes.size() < end) return g;
  const std::string_view methods = bytes.substr(2, end - 2);
  g.end = end;
  // A client that offers a user name has one to send: it may name a route.
  if (methods.find(static_cast<char>(kUserPassMethod)) != std::string_view::npos) {
    g.outcome = Greeting::Outcome::UserPass;
  } else if (methods.find(static_cast<char>(kNoAuthMethod)) != std::string_view::npos) {
    g.outcome = Greeting::Outcome::NoAuth;
  } else {
    g.outcome = Greeting::Outcome::NoAcceptableMethod;
  }
  return g;
}

UserPass parseUserPass(std::string_view bytes) {
  UserPass u;
  if (bytes.empty()) return u;
  if (byteAt(bytes, 0) != kUserPassVersion) {
    u.outcome = UserPass::Outcome::Malformed;
    return u;
  }
  if (bytes.size() < 2) return u;
  const std::size_t userEnd = 2 + std::size_t{byteAt(bytes, 1)};
  if (bytes.size() < userEnd + 1) return u;
  const std::size_t end = userEnd + 1 + std::size_t{byteAt(bytes, userEnd)};
  if (bytes.size() < end) return u;
  u.outcome = UserPass::Outcome::Complete;
  u.user = std::string(bytes.substr(2, userEnd - 2));
  u.end = end;
  return u;
}

Request parseRequest(std::string_view bytes) {
  Request r;
  if (!bytes.empty() && bytes[0] != kVersion) {
    r.outcome = Request::Outcome::Malformed;
    return r;
  }
  if (bytes.size() < kFixedPart) return r;
  if (byteAt(bytes, 1) != kConnect) return refused(ReplyCode::CommandNotSupported);
  const std::size_t addrLen = addressLength(bytes);
  if (addrLen == 0) return refused(ReplyCode::AddressTypeNotSupported);
  const std::size_t end = kFixedPart + addrLen + 2;
  if (bytes.size() < end) return r;

  const std::string_view raw = bytes.substr(kFixedPart, addrLen);
  const unsigned port = (unsigned{byteAt(bytes, end - 2)} << 8) | byteAt(bytes, end - 1);
  switch (byteAt(bytes, 3)) {
    case kAddressIPv4:
      r.target = fmt::format("{}:{}", addressText(AF_INET, raw), port);
      break;
    case kAddressIPv6:
      r.target = fmt::format("[{}]:{}", addressText(AF_INET6, raw), port);
      break;
    default: {
      const std::string_view name = raw.substr(1);
      // Names go to the gateway as they are; only host-name characters may,
      // or a name could add lines to the request the gateway reads.
      if (name.empty() || !std::all_of(name.begin(), name.end(), isHostNameChar))
        return refused(ReplyCode::GeneralFailure);
      r.target = fmt::format("{}:{}", name, port);
    }
  }
  r.outcome = Request::Outcome::Connect;
  r.end = end;
  return r;
}

std::array<char, 10> replyBytes(ReplyCode code) {
  return {kVersion, static_cast<char>(code), 0x00, static_cast<char>(kAddressIPv4), 0, 0, 0, 0, 0, 0};
}

// The SOCKS reply for each answer the HTTP side of the proxy gives.
ReplyCode replyCodeForHttpStatus(int status) {
  struct Mapping {
    int status;
    ReplyCode code;
  };
  static constexpr Mapping kTable[] = {
      {200, ReplyCode::Succeeded},            // the tunnel is open
      {400, ReplyCode::NotAllowedByRuleset},  // a malformed route name
      {503, ReplyCode::NetworkUnreachable},   // route dead or rotating
      {402, ReplyCode::NotAllowedByRuleset},  // balance depleted, byte budget or cap reached
      {407, ReplyCode::NotAllowedByRuleset},  // the gateway refused the session's credentials
      {403, ReplyCode::NotAllowedByRuleset},  // the gateway refused the target
      {404, ReplyCode::HostUnreachable},      // the gateway knows no such host
      {502, ReplyCode::GeneralFailure},       // gateway unreachable, failing, or route found dead
  };
  for (const auto& m : kTable) {
    if (m.status == status) return m.code;
  }
  return ReplyCode::GeneralFailure;
}

}  // namespace tarnwick::proxy::socks
