#pragma once

#include <optional>
#include <string>

#include "mcp/message.h"

namespace tarnwick::mcp {

/// Why a value does not fit a schema: the member (a dotted path from `path`) and the problem.
struct SchemaFault {
  std::string field;
  std::string problem;
};

/// Checks `value` against the subset of JSON Schema the tools' input schemas use:
/// "type" (object, string, integer, number, boolean), "properties", "required",
/// "additionalProperties" (false or a schema) and "enum". The first fault found, or none.
std::optional<SchemaFault> checkSchema(const Json& schema, const Json& value, const std::string& path);

}  // namespace tarnwick::mcp
