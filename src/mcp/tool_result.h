#pragma once

#include <string>
#include <string_view>

#include "mcp/message.h"

namespace tarnwick::mcp {

/// What a tool gives back: its structured result and a short text rendering of it,
/// or, for a failure, a sentence saying what to do.
struct ToolResult {
  Json structured = Json::object();
  std::string text;
  bool isError = false;

  static ToolResult ok(Json structured, std::string text) {
    return {std::move(structured), std::move(text), false};
  }
  static ToolResult error(std::string sentence) { return {Json::object(), std::move(sentence), true}; }
};

/// Runs the tools. The dispatcher has checked the arguments against the tool's input
/// schema before it calls `run`, so a tool reads them without checking their types.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual ToolResult run(std::string_view tool, const Json& arguments) = 0;
};

}  // namespace tarnwick::mcp
