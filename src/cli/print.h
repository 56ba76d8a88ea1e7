#pragma once

#include <cstdio>
#include <string_view>

namespace tarnwick::cli {

/// Writes text to standard output. A closed or failing standard output is not an error
/// worth a crash: the text is dropped, as fmt::print would throw instead.
inline void printStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarnwick::cli
