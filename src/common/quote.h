#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

/// The text in double quotes with quotes, backslashes, control characters,
/// invisible characters and undecodable bytes escaped ("a\tb" -> "\"a\\tb\""),
/// as Go's %q shows it. Printable characters, also non-ASCII ones, stay as they are.
std::string quoteGo(std::string_view text);

}  // namespace tarnwick
