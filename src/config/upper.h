#pragma once

#include <string>
#include <string_view>

namespace tarnwick::config {

/// Upper-cases a UTF-8 text character by character with the simple Unicode
/// mapping. Covers ASCII, Latin-1 Supplement, Latin Extended-A, Greek and
/// Cyrillic; other characters stay as they are, undecodable bytes become U+FFFD.
std::string toUpper(std::string_view text);

}  // namespace tarnwick::config
