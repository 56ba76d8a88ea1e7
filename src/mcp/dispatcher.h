#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/message.h"
#include "mcp/tool_result.h"

namespace tarnwick::mcp {

/// The protocol revisions the server speaks, latest first.
inline constexpr std::string_view kProtocolRevisions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

/// The revision to answer a client that asks for `requested`: the same when supported,
/// else the latest.
std::string_view negotiateRevision(std::string_view requested);

/// Answers MCP messages, one line at a time: initialize, ping, tools/list and
/// tools/call (checked against the tool table, then run by `tools`). No I/O of its own.
class Dispatcher {
 public:
  Dispatcher(ToolRunner& tools, std::string serverVersion);

  /// The answer line (without the newline) to one input line, or none when the line
  /// was a notification or an answer of the client.
  std::optional<std::string> handleLine(std::string_view line);
  /// The answer line to an input line longer than kMaxMessageBytes.
  static std::string answerOversized();

 private:
  Json initialize(const Message& message, std::optional<ProtocolError>& fault) const;
  Json callTool(const Message& message, std::optional<ProtocolError>& fault);

  ToolRunner& tools_;
  std::string serverVersion_;
};

}  // namespace tarnwick::mcp
