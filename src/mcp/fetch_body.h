#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::mcp {

/// Most bytes of a text body a fetch returns.
inline constexpr std::size_t kTextBodyLimit = 100'000;
/// Most bytes of a binary body a fetch returns (before base64).
inline constexpr std::size_t kBinaryBodyLimit = 48'000;

/// A response body as the fetch tool returns it.
struct RenderedBody {
  std::string body;  ///< UTF-8 text, or base64
  bool base64 = false;
  std::size_t bytes = 0;  ///< bytes of the original body that `body` holds
  bool truncated = false;
};

/// Text when the content type says so (or there is none) and the bytes are UTF-8, cut
/// at kTextBodyLimit on a character boundary; else base64 of at most kBinaryBodyLimit
/// bytes. `cut` says the body went on beyond `received`.
RenderedBody renderBody(std::string_view contentType, std::string_view received, bool cut);

/// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace tarnwick::mcp
