// The local proxy's reading of a SOCKS5 greeting and request.
//
// Holds for any bytes: no crash or sanitizer report, and
// - a complete greeting or request ends within the bytes, and every shorter
//   prefix of a complete one is still incomplete (the proxy stops reading at
//   the first read that completes it, so it never takes more than it should);
// - more bytes after a complete greeting or request do not change it;
// - a CONNECT target is "host:port" with a decimal port, a bracketed IPv6
//   address or a host without a colon, and never holds a byte that could end
//   or split a line of the gateway request.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "proxy/socks_head.h"

using namespace tarnwick::proxy::socks;

namespace {

bool safeTargetByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':' || c == '[' || c == ']';
}

void checkTarget(const std::string& target) {
  FUZZ_CHECK(std::all_of(target.begin(), target.end(), safeTargetByte));
  const auto colon = target.rfind(':');
  FUZZ_CHECK(colon != std::string::npos && colon + 1 < target.size());
  const std::string port = target.substr(colon + 1);
  FUZZ_CHECK(port.size() <= 5 &&
             std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }));
  FUZZ_CHECK(std::stoul(port) <= 65535);
  const std::string host = target.substr(0, colon);
  if (host.starts_with('[')) {
    FUZZ_CHECK(host.ends_with(']'));
  } else {
    FUZZ_CHECK(host.find(':') == std::string::npos && !host.empty());
  }
}

std::size_t checkGreeting(std::string_view bytes) {
  const Greeting g = parseGreeting(bytes);
  if (g.outcome == Greeting::Outcome::Incomplete || g.outcome == Greeting::Outcome::NotSocks5) return 0;
  FUZZ_CHECK(g.end >= 2 && g.end <= bytes.size());
  FUZZ_CHECK(parseGreeting(bytes.substr(0, g.end)).outcome == g.outcome);
  for (std::size_t cut = 0; cut < g.end; ++cut) {
    FUZZ_CHECK(parseGreeting(bytes.substr(0, cut)).outcome == Greeting::Outcome::Incomplete);
  }
  return g.outcome == Greeting::Outcome::NoAuth ? g.end : 0;
}

void checkRequest(std::string_view bytes) {
  const Request r = parseRequest(bytes);
  if (r.outcome != Request::Outcome::Connect) {
    FUZZ_CHECK(r.target.empty());
    return;
  }
  FUZZ_CHECK(r.end >= 10 && r.end <= bytes.size());
  checkTarget(r.target);
  const Request exact = parseRequest(bytes.substr(0, r.end));
  FUZZ_CHECK(exact.outcome == r.outcome && exact.target == r.target && exact.end == r.end);
  for (std::size_t cut = 0; cut < r.end; ++cut) {
    FUZZ_CHECK(parseRequest(bytes.substr(0, cut)).outcome == Request::Outcome::Incomplete);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzInput(data, std::min<std::size_t>(size, 1024));
  const std::size_t greetingEnd = checkGreeting(bytes);
  // As the proxy reads them: the request follows an accepted greeting.
  checkRequest(bytes.substr(greetingEnd));
  if (greetingEnd == 0) checkRequest(bytes);
  for (int status : {0, 200, 402, 403, 404, 407, 502, 503, 999}) {
    const auto reply = replyBytes(replyCodeForHttpStatus(status));
    FUZZ_CHECK(reply[0] == kVersion && (reply[1] == 0) == (status == 200));
  }
  return 0;
}
