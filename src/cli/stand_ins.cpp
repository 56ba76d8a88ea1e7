// TEMPORARY: see stand_ins.h.
#include "cli/stand_ins.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarnwick::cli::stand_in {

// A stored key is replaced only by a non-empty flag, so an absent or empty --api-key leaves it
// unchanged.
void Config::ApplyFlag(std::string_view apiKey) {
  if (!apiKey.empty()) APIKey = std::string(apiKey);
}

// Returns a default record with an empty APIKey, so HasAuth-style checks see no credentials.
Result<Config> Load() {
  return Config{};
}

void writeErrorLine(std::string_view text) {
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // Colour depends on standard output being a terminal, even though the line goes to standard
  // error.
  const bool colour = ::isatty(STDOUT_FILENO) == 1 && (noColor == nullptr || *noColor == '\0') &&
                      (term == nullptr || std::string_view(term) != "dumb");
  const std::string line = (colour ? "\x1b[31m✗\x1b[0m " : "✗ ") + std::string(text) + "\n";
  std::size_t written = 0;
  // Partial writes are continued; an error or a zero-byte write drops the rest of the line without
  // reporting.
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace tarnwick::cli::stand_in
