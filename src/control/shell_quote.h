#pragma once

#include <string>
#include <string_view>

namespace tarnwick::control {

/// The text in single quotes for a POSIX shell, each single quote inside
/// written as '\'' (quote, backslash, quote, quote), so that `eval` restores
/// it exactly, newlines and all, and runs nothing.
std::string shellQuote(std::string_view text);

}  // namespace tarnwick::control
