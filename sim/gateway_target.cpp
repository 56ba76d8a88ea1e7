#include "sim/gateway_target.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace tarnwick::sim {
namespace {

const TargetRefusal malformed{400, "Bad Request"};
const TargetRefusal notAllowed{403, "Forbidden"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // This refuses an empty port, trailing characters ("8080x"), port 0 and anything above 65535.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  // The text must be longer than the suffix, so ".test" alone does not match but "api.test" does.
  return text.size() > suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// Addresses that look like the internet to a confined command but stand for
// this machine here: the documentation ranges 203.0.113.0/24 (IPv4) and
// 2001:db8::/32 (IPv6), and 198.18.0.0/15, the range names are mapped to.
bool standsForLoopback(const asio::ip::address_v4& address) {
  const auto bits = address.to_uint();
  // The first test compares the top three octets, and the second compares the top 15 bits, against
  // the two IPv4 ranges named above.
  return (bits >> 8) == 0xCB0071 || (bits >> 17) == (0xC6120000U >> 17);
}

bool standsForLoopback(std::string_view bracketed) {
  if (bracketed.size() < 3 || bracketed.front() != '[' || bracketed.back() != ']') return false;
  std::error_code ec;
  const auto address = asio::ip::make_address_v6(std::string(bracketed.substr(1, bracketed.size() - 2)), ec);
  if (ec) return false;
  const auto bytes = address.to_bytes();
  // The first four bytes are the /32 prefix named above; the brackets are stripped before parsing.
  return bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8;
}

tl::expected<Target, TargetRefusal> resolve(std::string_view host, std::uint16_t port,
                                            std::string_view echoHost) {
  const auto loopback = Target{Target::Kind::loopback, asio::ip::address_v4::loopback(), port};
  if (host.empty()) return tl::unexpected(malformed);
  // Echo targets carry no address; the port is kept as given.
  if (equalsIgnoringCase(host, echoHost)) return Target{Target::Kind::echo, {}, port};
  if (equalsIgnoringCase(host, "localhost")) return loopback;
  // Names under .test never resolve on the internet; here they all mean this machine.
  if (endsWithIgnoringCase(host, ".test") || standsForLoopback(host)) return loopback;
  std::error_code ec;
  auto address = asio::ip::make_address_v4(std::string(host), ec);
  if (!ec && standsForLoopback(address)) return loopback;
  if (ec || (address.to_uint() >> 24) != 127) return tl::unexpected(notAllowed);
  return Target{Target::Kind::loopback, address, port};
}

/// Splits "host[:port]"; a bracketed IPv6 host is kept whole (and later refused).
tl::expected<Target, TargetRefusal> parseHostAndPort(std::string_view authority,
                                                     std::optional<std::uint16_t> defaultPort,
                                                     std::string_view echoHost) {
  auto colon = authority.rfind(':');
  // A ']' after the last colon means that colon is inside an IPv6 literal with no port, as in
  // "[2001:db8::1]". "[2001:db8::1]:443" still splits at the colon before 443.
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
    // A CONNECT passes no default port, so a missing port is malformed there; plain HTTP defaults
    // to 80.
    if (!defaultPort) return tl::unexpected(malformed);
    return resolve(authority, *defaultPort, echoHost);
  }
  auto port = parsePort(authority.substr(colon + 1));
  if (!port) return tl::unexpected(malformed);
  return resolve(authority.substr(0, colon), *port, echoHost);
}

}  // namespace

tl::expected<Target, TargetRefusal> parseConnectTarget(std::string_view authority,
                                                       std::string_view echoHost) {
  return parseHostAndPort(authority, std::nullopt, echoHost);
}

tl::expected<ForwardTarget, TargetRefusal> parseForwardTarget(std::string_view uri,
                                                              std::string_view echoHost) {
  constexpr std::string_view scheme = "http://";
  if (uri.size() < scheme.size() || !equalsIgnoringCase(uri.substr(0, scheme.size()), scheme))
    return tl::unexpected(malformed);
  uri.remove_prefix(scheme.size());
  // If neither '/' nor '?' appears, pathStart is npos and the whole rest is the authority.
  auto pathStart = std::min(uri.find('/'), uri.find('?'));
  auto authority = uri.substr(0, pathStart);
  // An authority with user information before '@' is refused.
  if (authority.find('@') != std::string_view::npos) return tl::unexpected(malformed);
  auto target = parseHostAndPort(authority, 80, echoHost);
  if (!target) return tl::unexpected(target.error());
  std::string path;
  if (pathStart == std::string_view::npos || uri[pathStart] == '?') path.push_back('/');
  if (pathStart != std::string_view::npos) path.append(uri.substr(pathStart));
  return ForwardTarget{*target, std::string(authority), std::move(path)};
}

}  // namespace tarnwick::sim
