#pragma once

#include <string>
#include <string_view>

namespace tarnwick::shell {

/// The text as one single-quoted shell word that any POSIX shell reads back unchanged
/// (each quote inside written '\''), so that nothing in it is ever expanded or run.
std::string shellQuote(std::string_view text);

}  // namespace tarnwick::shell
