/*
 * Wraps text in single quotes, writing each inner quote as '\''; for example, it's becomes
 * 'it'\''s'.
 */
#include "shell/shell_quote.h"

namespace tarnwick::shell {

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tarnwick::shell
