#pragma once

#include <string>
#include <string_view>

namespace tarnwick::cli {

/// text in double quotes, with quotes, backslashes and control characters escaped
/// (\n, \t, ... or \xNN), so that a word from the command line prints as one safe token.
std::string quote(std::string_view text);

}  // namespace tarnwick::cli
