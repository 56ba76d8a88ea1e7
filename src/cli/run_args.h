#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::cli {

/// True for the ASCII letters A to Z and a to z.
bool isAlpha(char c);

/// What `run`'s positional arguments ask for.
struct RunTarget {
  std::string country;               ///< as typed: --country, else a leading two-letter word; may be ""
  std::vector<std::string> command;  ///< the program and its arguments; may be empty
};

/// Splits run's positional arguments into country and command. When countryFlag is empty
/// and the first argument came before the bare "--" (argsBeforeDashes counts those; all of
/// them when there was none) and is two ASCII letters, it is the country. Words after "--"
/// are always the command.
RunTarget splitRunArgs(const std::string& countryFlag, const std::vector<std::string>& args,
                       std::size_t argsBeforeDashes);

}  // namespace tarnwick::cli
