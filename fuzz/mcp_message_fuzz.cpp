// Lines of MCP input as the server reads them: split into lines, parsed as
// JSON-RPC, and answered by the dispatcher, with tools that do nothing.
//
// Holds for any bytes: no crash, no exception, no sanitizer report, and every
// answer is one line holding one JSON-RPC 2.0 answer: "jsonrpc" "2.0", an id
// (a string, an integer or null), and either a result or an error whose code
// is one of the protocol's four.
#include <string>

#include "api/json_codec.h"
#include "fuzz_check.h"
#include "mcp/dispatcher.h"
#include "mcp/line_reader.h"

using namespace tarnwick;

namespace {

class NoTools final : public mcp::ToolRunner {
 public:
  mcp::ToolResult run(std::string_view, const mcp::Json&) override { return mcp::ToolResult::ok({}, "done"); }
};

void checkAnswer(const std::string& line) {
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  const auto answer = api::parseJson(line);
  FUZZ_CHECK(answer.has_value() && answer->is_object());
  FUZZ_CHECK(answer->value("jsonrpc", "") == "2.0");
  FUZZ_CHECK(answer->contains("id"));
  const mcp::Json& id = answer->at("id");
  FUZZ_CHECK(id.is_null() || id.is_string() || id.is_number_integer() || id.is_number_unsigned());
  FUZZ_CHECK(answer->contains("result") != answer->contains("error"));
  if (answer->contains("error")) {
    const int code = answer->at("error").at("code").get<int>();
    FUZZ_CHECK(code == mcp::kParseError || code == mcp::kInvalidRequest || code == mcp::kMethodNotFound ||
               code == mcp::kInvalidParams);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NoTools tools;
  mcp::Dispatcher dispatcher(tools, "0.0.0");
  // A small limit, so that the fuzzer reaches the oversized path too.
  mcp::LineReader reader(256);
  reader.feed(
      fuzzInput(data, size),
      [&](std::string_view line) {
        if (auto answer = dispatcher.handleLine(line)) checkAnswer(*answer);
      },
      [] { checkAnswer(mcp::Dispatcher::answerOversized()); });
  // The whole input as one line, whatever its newlines.
  if (auto answer = dispatcher.handleLine(fuzzInput(data, size))) checkAnswer(*answer);
  return 0;
}
