#pragma once

#include <string_view>
#include <vector>

#include "mcp/message.h"

namespace tarnwick::mcp {

/// One tool as `tools/list` shows it: name, title, description, input and output
/// schemas and annotations.
struct ToolSpec {
  std::string_view name;
  Json definition;

  [[nodiscard]] const Json& inputSchema() const { return definition.at("inputSchema"); }
};

/// Every tool, in the order `tools/list` gives them.
const std::vector<ToolSpec>& toolTable();

/// The tool called `name`, or null.
const ToolSpec* findTool(std::string_view name);

}  // namespace tarnwick::mcp
