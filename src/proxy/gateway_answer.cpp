/*
 * Reads a gateway's HTTP answer to CONNECT, 4096 bytes at a time, until a blank line ends the
 * head. It then parses the status line and the X-Exit-IP and X-Route-Dead headers into a
 * GatewayAnswer. Bytes that arrive after the head stay in the connection for the tunnel.
 */
#include "proxy/gateway_answer.h"

#include <algorithm>
#include <cctype>

#include "proxy/conn_io.h"

namespace tarnwick::proxy {
namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "HTTP/<digit>.<digit>"
bool isHttpVersion(std::string_view v) {
  // "HTTP/1.1" passes, while "HTTP/10.1" and "HTTP/1" fail on their length.
  return v.size() == 8 && v.starts_with("HTTP/") && isDigit(v[5]) && v[6] == '.' && isDigit(v[7]);
}

// Takes the next line (without its "\n" or "\r\n") off the front of `rest`.
std::string_view nextLine(std::string_view& rest) {
  const auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // A last line with no newline takes everything left, and later calls return empty lines, which
  // ends the header loop.
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

Status parseStatusLine(std::string_view line, GatewayAnswer& answer) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return fail("malformed HTTP response \"" + std::string(line) + "\"");
  if (!isHttpVersion(line.substr(0, space)))
    return fail("malformed HTTP version \"" + std::string(line.substr(0, space)) + "\"");
  std::string_view status = line.substr(space + 1);
  while (status.starts_with(' ')) status.remove_prefix(1);
  const std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 || !std::ranges::all_of(code, isDigit))
    return fail("malformed HTTP status code \"" + std::string(code) + "\"");
  answer.code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  answer.status = status;
  return {};
}

}  // namespace

std::optional<std::size_t> answerHeadEnd(std::string_view bytes) {
  std::size_t pos = 0;
  for (;;) {
    const auto nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;
    const std::size_t length = nl - pos;
    // For "HTTP/1.1 200 OK\r\n\r\n", the second line starts at 17 and is a lone "\r", so the head
    // ends at 19. A blank first line ends the head at once, and the status parse then rejects it.
    if (length == 0 || (length == 1 && bytes[pos] == '\r')) return nl + 1;
    pos = nl + 1;
  }
}

Result<GatewayAnswer> parseGatewayAnswer(std::string_view head) {
  GatewayAnswer answer;
  std::string_view rest = head;
  if (auto st = parseStatusLine(nextLine(rest), answer); !st) return tl::unexpected(st.error());
  bool sawExitIP = false;
  bool sawRouteDead = false;
  for (std::string_view line = nextLine(rest); !line.empty(); line = nextLine(rest)) {
    const auto colon = line.find(':');
    const std::string_view name =
        colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    // A line without a colon gets an empty name and fails, as does a name containing a space or
    // tab.
    if (name.empty() || std::ranges::any_of(name, [](char c) { return c == ' ' || c == '\t'; })) {
      return fail("malformed header line \"" + std::string(line) + "\"");
    }
    const std::string_view value = trimSpace(line.substr(colon + 1));
    // Names are compared without case, and only the first occurrence of each header counts.
    if (!sawExitIP && equalsIgnoringCase(name, "X-Exit-IP")) {
      sawExitIP = true;
      answer.exitIP = value;
    } else if (!sawRouteDead && equalsIgnoringCase(name, "X-Route-Dead")) {
      sawRouteDead = true;
      // Only an exact, trimmed "true" sets routeDead; "TRUE" leaves it false.
      answer.routeDead = value == "true";
    }
  }
  return answer;
}

Task<Result<GatewayAnswer>> readGatewayAnswer(Conn& gateway, bool* silent) {
  constexpr std::size_t kReadSize = 4096;
  std::string bytes;
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kReadSize);
    auto [ec, n] = co_await readSome(gateway, asio::buffer(bytes.data() + had, kReadSize));
    bytes.resize(had + n);
    // The head is checked before the error, so a head that arrived with the final read still
    // parses.
    if (auto end = answerHeadEnd(bytes)) {
      auto answer = parseGatewayAnswer(std::string_view(bytes).substr(0, *end));
      if (answer) gateway.buffered = bytes.substr(*end);
      co_return answer;
    }
    if (ec) {
      // This is true only when the stream failed before a single byte arrived.
      if (silent != nullptr) *silent = bytes.empty();
      co_return fail(Error("read gateway answer: " + ec.message(), ec));
    }
    // The check runs after each read, so bytes can exceed the limit by up to one read before this
    // fails.
    if (bytes.size() > kMaxAnswerHead) co_return fail("gateway answer head too large");
  }
}

}  // namespace tarnwick::proxy
