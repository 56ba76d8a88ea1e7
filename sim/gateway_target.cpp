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
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

tl::expected<Target, TargetRefusal> resolve(std::string_view host, std::uint16_t port,
                                            std::string_view echoHost) {
  if (host.empty()) return tl::unexpected(malformed);
  if (equalsIgnoringCase(host, echoHost)) return Target{Target::Kind::echo, {}, port};
  if (equalsIgnoringCase(host, "localhost"))
    return Target{Target::Kind::loopback, asio::ip::address_v4::loopback(), port};
  std::error_code ec;
  auto address = asio::ip::make_address_v4(std::string(host), ec);
  if (ec || (address.to_uint() >> 24) != 127) return tl::unexpected(notAllowed);
  return Target{Target::Kind::loopback, address, port};
}

/// Splits "host[:port]"; a bracketed IPv6 host is kept whole (and later refused).
tl::expected<Target, TargetRefusal> parseHostAndPort(std::string_view authority,
                                                     std::optional<std::uint16_t> defaultPort,
                                                     std::string_view echoHost) {
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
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
  auto pathStart = std::min(uri.find('/'), uri.find('?'));
  auto authority = uri.substr(0, pathStart);
  if (authority.find('@') != std::string_view::npos) return tl::unexpected(malformed);
  auto target = parseHostAndPort(authority, 80, echoHost);
  if (!target) return tl::unexpected(target.error());
  std::string path;
  if (pathStart == std::string_view::npos || uri[pathStart] == '?') path.push_back('/');
  if (pathStart != std::string_view::npos) path.append(uri.substr(pathStart));
  return ForwardTarget{*target, std::string(authority), std::move(path)};
}

}  // namespace tarnwick::sim
