// The UTF-8 helpers and Go-style quoting, which every message showing an
// outside text goes through.
//
// Holds for any bytes: no crash or sanitizer report, and
// - decoding walks the whole text; each character re-encodes to the bytes it
//   came from (undecodable bytes count as one character each);
// - any code point encodes to valid UTF-8 that decodes back to it (or to
//   U+FFFD for one that is not a character);
// - quoteGo gives one line of valid UTF-8 without control characters, and
//   unquoting it as Go does restores the input exactly.
#include <optional>
#include <string>

#include "common/quote.h"
#include "common/utf8.h"
#include "fuzz_check.h"

using namespace tarnwick;

namespace {

bool isUndecodable(const utf8::Rune& rune) {
  return rune.value == utf8::kReplacement && rune.width == 1;
}

void checkDecode(std::string_view text) {
  std::string rebuilt;
  std::size_t count = 0;
  for (std::string_view rest = text; !rest.empty(); ++count) {
    const utf8::Rune rune = utf8::decode(rest);
    FUZZ_CHECK(rune.width >= 1 && rune.width <= 4 && rune.width <= rest.size());
    if (isUndecodable(rune)) {
      rebuilt += rest[0];
    } else {
      utf8::append(rebuilt, rune.value);
    }
    rest.remove_prefix(rune.width);
  }
  FUZZ_CHECK(rebuilt == text);
  FUZZ_CHECK(utf8::runeCount(text) == count);
}

void checkEncode(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    char32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(text[i + k]);
    std::string encoded;
    utf8::append(encoded, value);
    const utf8::Rune rune = utf8::decode(encoded);
    FUZZ_CHECK(rune.width == encoded.size() && !isUndecodable(rune));
    const bool isCharacter = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    FUZZ_CHECK(rune.value == (isCharacter ? value : utf8::kReplacement));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's strconv.Unquote for a double-quoted text; none for a malformed one.
std::optional<std::string> unquoteGo(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view in = quoted.substr(1, quoted.size() - 2);
  std::string out;
  while (!in.empty()) {
    const char c = in.front();
    in.remove_prefix(1);
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (in.empty()) return std::nullopt;
    const char kind = in.front();
    in.remove_prefix(1);
    const std::string_view simple = "abfnrtv\\\"";
    const std::string_view meant = "\a\b\f\n\r\t\v\\\"";
    if (const auto at = simple.find(kind); at != std::string_view::npos) {
      out += meant[at];
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || in.size() < digits) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int digit = hexValue(in[i]);
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<char32_t>(digit);
    }
    in.remove_prefix(digits);
    if (kind == 'x') {
      out += static_cast<char>(value);
    } else {
      utf8::append(out, value);
    }
  }
  return out;
}

void checkQuote(std::string_view text) {
  const std::string quoted = quoteGo(text);
  for (std::string_view rest = quoted; !rest.empty();) {
    const utf8::Rune rune = utf8::decode(rest);
    FUZZ_CHECK(!isUndecodable(rune));
    FUZZ_CHECK(rune.value >= 0x20 && rune.value != 0x7F);
    rest.remove_prefix(rune.width);
  }
  const auto unquoted = unquoteGo(quoted);
  FUZZ_CHECK(unquoted.has_value());
  FUZZ_CHECK(*unquoted == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzInput(data, size);
  checkDecode(text);
  checkEncode(text);
  checkQuote(text);
  return 0;
}
