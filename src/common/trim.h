#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

/// The text without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string trimmed(std::string_view text);

}  // namespace tarnwick
