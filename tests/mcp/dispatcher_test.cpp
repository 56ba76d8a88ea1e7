/*
 * Drives Dispatcher one JSON-RPC line at a time against RecordingTools, which notes each tool name
 * it runs, fails for balance and otherwise echoes the arguments. The tests cover the initialize
 * handshake and the tool list drawn from toolTable. They also cover how a tool's success or
 * failure is shaped into a result, and that malformed or invalid requests get an error before any
 * tool runs.
 */
#include "mcp/dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/json_codec.h"
#include "mcp/tool_table.h"

namespace tarnwick::mcp {
namespace {

class RecordingTools final : public ToolRunner {
 public:
  // Success puts the arguments under echo as the structured part, with done as the text.
  ToolResult run(std::string_view tool, const Json& arguments) override {
    calls.emplace_back(tool);
    if (tool == "balance") return ToolResult::error("Not logged in: run `tarnwick login`.");
    return ToolResult::ok({{"echo", arguments}}, "done");
  }
  std::vector<std::string> calls;
};

// Every line here expects an answer. Without one, the failure is recorded and a null Json lets the
// test go on. An answer is assumed to parse.
Json answerTo(Dispatcher& dispatcher, const std::string& line) {
  std::optional<std::string> answer = dispatcher.handleLine(line);
  EXPECT_TRUE(answer.has_value()) << line;
  return answer ? *api::parseJson(*answer) : Json();
}

TEST(McpDispatcherTest, NegotiatesTheClientsRevisionOrItsLatest) {
  RecordingTools tools;
  Dispatcher dispatcher(tools, "1.2.3");
  // A known revision is answered back; an unknown or empty one gets the newest revision the
  // dispatcher knows.
  for (const auto& [asked, answered] :
       std::vector<std::pair<std::string, std::string>>{{"2025-11-25", "2025-11-25"},
                                                        {"2025-06-18", "2025-06-18"},
                                                        {"2025-03-26", "2025-03-26"},
                                                        {"2024-01-01", "2025-11-25"},
                                                        {"", "2025-11-25"}}) {
    Json answer = answerTo(
        dispatcher, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + asked +
                        R"(","capabilities":{}}})");
    EXPECT_EQ(answer["result"]["protocolVersion"], answered) << asked;
    EXPECT_EQ(answer["result"]["serverInfo"]["version"], "1.2.3");
    EXPECT_TRUE(answer["result"]["capabilities"].contains("tools"));
  }
}

TEST(McpDispatcherTest, ListsEveryToolWithSchemasAndSaysWhichSpendCredit) {
  RecordingTools tools;
  Dispatcher dispatcher(tools, "1");
  Json listed =
      answerTo(dispatcher, R"({"jsonrpc":"2.0","id":"x","method":"tools/list"})")["result"]["tools"];
  ASSERT_EQ(listed.size(), toolTable().size());
  for (const Json& tool : listed) {
    SCOPED_TRACE(tool["name"].get<std::string>());
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_EQ(tool["outputSchema"]["type"], "object");
    // Only connect, rotate and fetch spend credit and say so in their title; those three and
    // disconnect are not read-only.
    const bool spends = tool["name"] == "connect" || tool["name"] == "rotate" || tool["name"] == "fetch";
    EXPECT_EQ(tool["title"].get<std::string>().find("spends credit") != std::string::npos, spends);
    EXPECT_EQ(tool["annotations"]["readOnlyHint"], !spends && tool["name"] != "disconnect");
  }
}

TEST(McpDispatcherTest, ToolResultsCarryStructuredContentAndFailuresDoNot) {
  RecordingTools tools;
  Dispatcher dispatcher(tools, "1");
  Json ok = answerTo(
      dispatcher,
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"connect","arguments":{"country":"us"}}})");
  // The id comes back as it was sent.
  EXPECT_EQ(ok["id"], 7);
  EXPECT_EQ(ok["result"]["isError"], false);
  EXPECT_EQ(ok["result"]["structuredContent"]["echo"]["country"], "us");
  EXPECT_EQ(ok["result"]["content"][0]["text"], "done");

  Json failed =
      answerTo(dispatcher, R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"balance"}})");
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_FALSE(failed["result"].contains("structuredContent"));
  EXPECT_EQ(failed["result"]["content"][0]["text"], "Not logged in: run `tarnwick login`.");
  // Both calls reached the tools, in order, though one of them failed.
  EXPECT_EQ(tools.calls, (std::vector<std::string>{"connect", "balance"}));
}

TEST(McpDispatcherTest, FaultyMessagesNeverReachTheTools) {
  RecordingTools tools;
  Dispatcher dispatcher(tools, "1");
  struct Case {
    const char* line;
    int code;
    const char* field;  // "" for none
  };
  // Each case pairs a fault with its error code and the field it names. The faults are a truncated
  // document, a missing required parameter, arguments given as an array, a missing country, an
  // unknown argument, a lower-case fetch method, and an id that is fractional or null.
  for (
      const Case& c : std::vector<Case>{
          {"{", kParseError, ""},
          {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", kInvalidParams,
           "params.protocolVersion"},
          {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})", kInvalidParams, "params.name"},
          {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"connect","arguments":[]}})",
           kInvalidParams, "arguments"},
          {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"connect","arguments":{"city":"Paris"}}})",
           kInvalidParams, "arguments.country"},
          {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status","arguments":{"x":1}}})",
           kInvalidParams, "arguments.x"},
          {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fetch","arguments":{"url":"u","method":"get"}}})",
           kInvalidParams, "arguments.method"},
          {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest, "id"},
          {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, "id"},
      }) {
    Json answer = answerTo(dispatcher, c.line);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.line;
    EXPECT_EQ(answer["error"].contains("data") ? answer["error"]["data"]["field"].get<std::string>() : "",
              c.field)
        << c.line;
  }
  EXPECT_TRUE(tools.calls.empty());
  // The fixed answer for an oversized line has a null id. Both sides are parsed, so key order and
  // spacing do not count; 1048576 bytes is 2^20.
  EXPECT_EQ(
      *api::parseJson(Dispatcher::answerOversized()),
      *api::parseJson(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: message longer than 1048576 bytes"}})"));
}

}  // namespace
}  // namespace tarnwick::mcp
