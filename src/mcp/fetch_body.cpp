/*
 * Turns a fetched body into what the fetch tool returns: UTF-8 text when the content type suggests
 * text (or, with no content type, when the bytes hold no NUL) and the bytes validate, otherwise
 * base64. renderBody chooses the branch with saysText, moves a cut text back to a character
 * boundary with wholeCharacters, and falls back to base64 whenever a text check fails.
 */
#include "mcp/fetch_body.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include "common/utf8.h"

namespace tarnwick::mcp {
namespace {

// Parameters after ';' are dropped and the type is lower-cased, so "Application/JSON;
// charset=utf-8" matches "json". Because the search is by substring, "application/ld+json" and
// "image/svg+xml" also count as text.
bool saysText(std::string_view contentType) {
  std::string type(contentType.substr(0, contentType.find(';')));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (type.starts_with("text/")) return true;
  for (std::string_view word :
       {"json", "xml", "javascript", "ecmascript", "x-www-form-urlencoded", "yaml", "csv"}) {
    if (type.find(word) != std::string::npos) return true;
  }
  return false;
}

// The longest prefix of `text` that is whole UTF-8 characters, when the cut fell
// inside one; "" marks text that is not UTF-8 at all.
std::optional<std::string_view> wholeCharacters(std::string_view text) {
  // A UTF-8 character is at most four bytes, so a cut inside one leaves at most three stray bytes.
  // For example, if a kept text ends in the first two bytes of a three-byte character, it
  // validates at drop 2. The check drop <= size keeps substr in range for texts shorter than four
  // bytes.
  for (std::size_t drop = 0; drop < 4 && drop <= text.size(); ++drop) {
    std::string_view prefix = text.substr(0, text.size() - drop);
    if (utf8::isValid(prefix)) return prefix;
  }
  return std::nullopt;
}

}  // namespace

RenderedBody renderBody(std::string_view contentType, std::string_view received, bool cut) {
  const bool maybeText =
      contentType.empty() ? received.find('\0') == std::string_view::npos : saysText(contentType);
  if (maybeText) {
    const std::string_view kept = received.substr(0, kTextBodyLimit);
    // cutHere covers both cuts: the one made during the transfer and the one at kTextBodyLimit
    // made just above.
    const bool cutHere = cut || kept.size() < received.size();
    // Only the last characters may have been split by a cut.
    std::optional<std::string_view> text =
        cutHere ? wholeCharacters(kept) : std::optional<std::string_view>{};
    // A body that was not cut must validate whole; it gets no trimming.
    if (!cutHere && utf8::isValid(kept)) text = kept;
    if (text) return {std::string(*text), false, text->size(), cutHere};
  }
  // The limit counts raw bytes. Base64 grows them by 4/3, so 48,000 bytes become 64,000
  // characters.
  const std::string_view kept = received.substr(0, kBinaryBodyLimit);
  return {base64(kept), true, kept.size(), cut || kept.size() < received.size()};
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the + 1. For 5 bytes, (5 + 2) / 3 * 4 = 8
  // characters plus 1, and the resize keeps the 8 it reports.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

}  // namespace tarnwick::mcp
