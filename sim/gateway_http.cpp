/*
 * Parses and builds the text of HTTP/1.1 heads for the gateway. parseRequestHead and
 * parseResponseHead take the start line off the front with takeLine, check it, and hand the rest
 * to parseFields. parseFields collects name/value pairs into a HeaderFields until the blank line
 * or the end of input. HeaderFields keeps fields in arrival order, matches names without regard to
 * case, and formats them back for closingReply. proxyToken reads a Basic credential with OpenSSL's
 * base64 decoder and keeps only what follows a "_:" prefix.
 */
#include "sim/gateway_http.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace tarnwick::sim {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Strings of different lengths never compare equal, so "Host" does not match "Hostx".
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Only spaces and tabs are stripped, which are the whitespace HTTP allows around a field value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// Takes one line off the front of `rest`; lines end with "\r\n" (a bare "\n" is tolerated).
std::string_view takeLine(std::string_view& rest) {
  auto end = rest.find('\n');
  auto line = rest.substr(0, end);
  // With no newline left, the whole remainder becomes the line and rest becomes empty, so a head
  // without its final blank line still ends the field loop.
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The token characters of HTTP field names: letters, digits and these symbols; a space is not
// among them.
bool isTokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

Result<HeaderFields> parseFields(std::string_view rest) {
  HeaderFields fields;
  // The loop stops at the first empty line, whether that is the blank line ending the head or the
  // end of input. Duplicate names are all kept in order.
  for (auto line = takeLine(rest); !line.empty(); line = takeLine(rest)) {
    auto colon = line.find(':');
    // A colon at index 0 would leave an empty name, so it is refused like a missing colon.
    if (colon == std::string_view::npos || colon == 0) return fail("malformed header line");
    auto name = line.substr(0, colon);
    // This check rejects "Host : x", because the name "Host " ends in a space.
    if (!std::ranges::all_of(name, [](char c) { return isTokenChar(static_cast<unsigned char>(c)); }))
      return fail("malformed header name");
    fields.add(std::string(name), std::string(trim(line.substr(colon + 1))));
  }
  return fields;
}

/// Splits "a b c" at the first two spaces; the third part keeps any further spaces.
std::optional<std::array<std::string_view, 3>> splitStartLine(std::string_view line) {
  auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // For "GET / HTTP/1.1" this gives "GET", "/" and "HTTP/1.1"; a line with a leading space gives
  // an empty first part, which the caller refuses.
  return std::array{line.substr(0, first), line.substr(first + 1, second - first - 1),
                    line.substr(second + 1)};
}

}  // namespace

const std::string* HeaderFields::find(std::string_view name) const {
  auto it =
      std::ranges::find_if(list, [&](const HeaderField& f) { return equalsIgnoringCase(f.name, name); });
  // The pointer refers into list and is only good until the next add or remove.
  return it == list.end() ? nullptr : &it->value;
}

void HeaderFields::remove(std::string_view name) {
  std::erase_if(list, [&](const HeaderField& f) { return equalsIgnoringCase(f.name, name); });
}

void HeaderFields::add(std::string name, std::string value) {
  list.push_back({std::move(name), std::move(value)});
}

std::string HeaderFields::format() const {
  std::string out;
  for (const auto& f : list) out.append(f.name).append(": ").append(f.value).append("\r\n");
  return out;
}

Result<RequestHead> parseRequestHead(std::string_view head) {
  auto parts = splitStartLine(takeLine(head));
  if (!parts || (*parts)[0].empty() || (*parts)[1].empty() || !(*parts)[2].starts_with("HTTP/"))
    return fail("malformed request line");
  auto fields = parseFields(head);
  if (!fields) return fail(fields.error());
  return RequestHead{std::string((*parts)[0]), std::string((*parts)[1]), std::string((*parts)[2]),
                     std::move(*fields)};
}

Result<ResponseHead> parseResponseHead(std::string_view head) {
  auto line = takeLine(head);
  auto space = line.find(' ');
  // The version is everything before the first space and must itself begin with "HTTP/".
  if (space == std::string_view::npos || !line.starts_with("HTTP/")) return fail("malformed status line");
  auto codeAndReason = line.substr(space + 1);
  int status = 0;
  auto [end, ec] = std::from_chars(codeAndReason.data(), codeAndReason.data() + codeAndReason.size(), status);
  // The code must be exactly three digits: "HTTP/1.1 2000" stops parsing at the fourth character
  // and is refused. Because of this check, substr(3) below never runs past the end.
  if (ec != std::errc{} || end != codeAndReason.data() + 3 || status < 100 || status > 999)
    return fail("malformed status line");
  auto fields = parseFields(head);
  if (!fields) return fail(fields.error());
  // For "HTTP/1.1 404 Not Found" this gives version "HTTP/1.1", status 404 and reason "Not Found";
  // a bare "HTTP/1.1 204" gives an empty reason.
  return ResponseHead{std::string(line.substr(0, space)), status, std::string(trim(codeAndReason.substr(3))),
                      std::move(*fields)};
}

std::optional<std::string> proxyToken(std::string_view authorization) {
  authorization = trim(authorization);
  auto space = authorization.find(' ');
  if (space == std::string_view::npos || !equalsIgnoringCase(authorization.substr(0, space), "basic"))
    return std::nullopt;
  auto encoded = trim(authorization.substr(space + 1));
  // Base64 text comes in groups of four characters, each decoding to three bytes.
  if (encoded.empty() || encoded.size() % 4 != 0) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                          reinterpret_cast<const unsigned char*>(encoded.data()),
                          static_cast<int>(encoded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  auto padding = encoded.size() - encoded.find_last_not_of('=') - 1;
  if (padding > 2) return std::nullopt;
  decoded.resize(static_cast<std::size_t>(n) - padding);
  // Only a user name of "_" is accepted; the token is whatever follows the colon.
  if (!decoded.starts_with("_:")) return std::nullopt;
  return decoded.substr(2);
}

std::string closingReply(int status, std::string_view reason, const HeaderFields& fields,
                         std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += fields.format();
  // The body length is always written here and the connection marked to close, so the caller's
  // fields should not carry these two.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace tarnwick::sim
