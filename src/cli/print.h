#pragma once

#include <string>
#include <string_view>

#include "api/json_codec.h"
#include "display/display.h"

namespace tarnwick::cli {

/// Writes text to standard output. A closed or failing standard output is not an error
/// worth a crash: the text is dropped, as fmt::print would throw instead.
inline void printStdout(std::string_view text) {
  display::writeStdout(text);
}

/// Writes a JSON document to standard output, indented by two spaces, and a line break.
inline void printJson(const api::Json& document) {
  printStdout(document.dump(2, ' ', false, api::Json::error_handler_t::replace) + "\n");
}

}  // namespace tarnwick::cli
