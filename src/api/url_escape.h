#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::api {

/// `text` as one URL path segment: every byte but the unreserved ones
/// (letters, digits, "-", ".", "_", "~") percent-escaped, so that it can
/// neither add segments nor start a query; "." and ".." are escaped whole.
std::string escapePathSegment(std::string_view text);

/// `text` as a query name or value in form encoding: unreserved bytes kept,
/// a space as "+", every other byte percent-escaped.
std::string escapeQueryValue(std::string_view text);

/// Form-encoded query of name/value pairs, sorted by name, joined with "&".
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params);

}  // namespace tarnwick::api
