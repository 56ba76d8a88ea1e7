/*
 * Takes a leading two-letter word off run's arguments as the country, only when --country was
 * empty and that word stood before the bare "--".
 */
#include "cli/run_args.h"

namespace tarnwick::cli {

bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

namespace {

bool isCountryWord(const std::string& word) {
  return word.size() == 2 && isAlpha(word[0]) && isAlpha(word[1]);
}

}  // namespace

RunTarget splitRunArgs(const std::string& countryFlag, const std::vector<std::string>& args,
                       std::size_t argsBeforeDashes) {
  RunTarget target{countryFlag, args};
  // Example: args {"de","curl"} with argsBeforeDashes 1 gives country "de", case left as typed,
  // and command {"curl"}.
  if (countryFlag.empty() && argsBeforeDashes > 0 && !args.empty() && isCountryWord(args.front())) {
    target.country = args.front();
    target.command.erase(target.command.begin());
  }
  return target;
}

}  // namespace tarnwick::cli
