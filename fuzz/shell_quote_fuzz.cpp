// Quoting texts for the interactive shell, which evaluates the control
// server's replies.
//
// Holds for any bytes: no crash or sanitizer report, and the quoted text is
// one shell word that a POSIX shell reads back as exactly the input: it
// starts and ends inside single quotes, and between quoted runs there is only
// \' (an escaped quote). Nothing in it is expanded or run. (The round trip
// through a real shell is in the unit tests.)
#include <optional>
#include <string>

#include "control/shell_quote.h"
#include "fuzz_check.h"

namespace {

// The word as a POSIX shell reads it when it consists only of single-quoted
// runs and backslash-escaped single quotes; none for anything else.
std::optional<std::string> readShellWord(std::string_view word) {
  std::string out;
  while (!word.empty()) {
    if (word.starts_with("\\'")) {
      out += '\'';
      word.remove_prefix(2);
      continue;
    }
    if (word.front() != '\'') return std::nullopt;
    const auto close = word.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    out.append(word.substr(1, close - 1));
    word.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzInput(data, size);
  const std::string quoted = tarnwick::control::shellQuote(text);
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '\'' && quoted.back() == '\'');
  const auto read = readShellWord(quoted);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(*read == text);
  return 0;
}
