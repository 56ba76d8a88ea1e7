/*
 * Strips ASCII white space, VT and FF included, from both ends. Empty or all-blank text gives an
 * empty string.
 */
#include "common/trim.h"

namespace tarnwick {

std::string trimmed(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1));
}

}  // namespace tarnwick
