#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"

namespace tarnwick::config {

/// The text of config.toml: one `key = value` line per field in record order,
/// no default_country line when it is empty. Fails for a text that is not UTF-8.
Result<std::string> encodeConfig(const Config& config);

/// Reads a TOML document into the record: present keys replace its values,
/// absent keys keep them, unknown keys are ignored. Fails on a syntax error or
/// a value of the wrong type, with the position in the error text.
Status decodeConfig(std::string_view text, Config& config);

/// `text` as a TOML basic string, quotes included.
std::string tomlBasicString(std::string_view text);

}  // namespace tarnwick::config
