/*
 * Answers one JSON-RPC line of the MCP protocol at a time. parseMessage() classifies the line, and
 * handleLine() routes requests by method and turns the result or a ProtocolError into the reply
 * line. initialize negotiates the protocol revision, tools/list copies each definition from the
 * tool table, and tools/call checks the arguments against the tool's input schema before handing
 * them to the ToolRunner. Handlers report failure through the fault out-parameter, which
 * handleLine() checks before building a result line.
 */
#include "mcp/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "mcp/schema_check.h"
#include "mcp/tool_table.h"

namespace tarnwick::mcp {
namespace {

constexpr const char* kInstructions =
    "Tools for reaching the internet from an exit IP in a chosen country. `connect` opens a route and "
    "gives a local proxy URL; `fetch` sends one request through it; `rotate` changes the exit IP; "
    "`disconnect` ends the route and its billing. Traffic costs credit per gigabyte; list_countries, "
    "list_cities, balance and status are free.";

ProtocolError invalidParams(const Json& id, std::string field, const std::string& problem) {
  return {id, kInvalidParams, fmt::format("Invalid params: {} {}", field, problem), std::move(field)};
}

Json toolList() {
  Json tools = Json::array();
  for (const ToolSpec& spec : toolTable()) tools.push_back(spec.definition);
  return {{"tools", std::move(tools)}};
}

Json resultOf(ToolResult outcome) {
  Json result;
  result["content"] = Json::array({{{"type", "text"}, {"text", std::move(outcome.text)}}});
  // structuredContent is set only on success; an error result carries just the text with isError
  // true.
  if (!outcome.isError) result["structuredContent"] = std::move(outcome.structured);
  result["isError"] = outcome.isError;
  return result;
}

}  // namespace

std::string_view negotiateRevision(std::string_view requested) {
  const auto* known = std::find(std::begin(kProtocolRevisions), std::end(kProtocolRevisions), requested);
  // An unknown requested revision falls back to the first entry of kProtocolRevisions instead of
  // failing.
  return known == std::end(kProtocolRevisions) ? kProtocolRevisions[0] : *known;
}

Dispatcher::Dispatcher(ToolRunner& tools, std::string serverVersion)
    : tools_(tools), serverVersion_(std::move(serverVersion)) {}

std::string Dispatcher::answerOversized() {
  return errorLine(oversizedLine());
}

std::optional<std::string> Dispatcher::handleLine(std::string_view line) {
  Parsed parsed = parseMessage(line);
  // Replies from the client to this server produce no output line.
  if (std::holds_alternative<ClientResponse>(parsed)) return std::nullopt;
  if (const auto* error = std::get_if<ProtocolError>(&parsed)) return errorLine(*error);

  const Message& message = std::get<Message>(parsed);
  // Notifications need no answer, and none that a client may send needs acting on.
  if (!message.id) return std::nullopt;
  const Json& id = *message.id;

  std::optional<ProtocolError> fault;
  Json result;
  if (message.method == "initialize") {
    result = initialize(message, fault);
  } else if (message.method == "ping") {
    result = Json::object();
  } else if (message.method == "tools/list") {
    result = toolList();
  } else if (message.method == "tools/call") {
    result = callTool(message, fault);
  } else {
    // An unknown method is answered with kMethodNotFound, naming the method field.
    return errorLine({id, kMethodNotFound, fmt::format("Method not found: {}", message.method), "method"});
  }
  // A fault set by a handler overrides whatever value that handler returned.
  if (fault) return errorLine(*fault);
  return resultLine(id, std::move(result));
}

Json Dispatcher::initialize(const Message& message, std::optional<ProtocolError>& fault) const {
  const auto requested = message.params.find("protocolVersion");
  // A missing or non-string protocolVersion is rejected as invalid params rather than given a
  // default.
  if (requested == message.params.end() || !requested->is_string()) {
    fault = invalidParams(*message.id, "params.protocolVersion", "must be a string");
    return {};
  }
  Json result;
  result["protocolVersion"] = negotiateRevision(requested->get<std::string>());
  result["capabilities"] = {{"tools", {{"listChanged", false}}}};
  result["serverInfo"] = {{"name", "tarnwick"}, {"title", "Tarnwick"}, {"version", serverVersion_}};
  result["instructions"] = kInstructions;
  return result;
}

Json Dispatcher::callTool(const Message& message, std::optional<ProtocolError>& fault) {
  const Json& id = *message.id;
  const auto name = message.params.find("name");
  if (name == message.params.end() || !name->is_string()) {
    fault = invalidParams(id, "params.name", "must be the name of a tool");
    return {};
  }
  const ToolSpec* spec = findTool(name->get<std::string>());
  if (spec == nullptr) {
    // An unknown tool name is a protocol error, not a tool result with isError.
    fault = ProtocolError{id, kInvalidParams, fmt::format("Unknown tool: {}", name->get<std::string>()),
                          "params.name"};
    return {};
  }
  // Missing or null arguments are checked as an empty object, so a tool with no required fields
  // still runs.
  static const Json kNoArguments = Json::object();
  const auto given = message.params.find("arguments");
  const Json& arguments = given == message.params.end() || given->is_null() ? kNoArguments : *given;
  // Schema problems are reported with the failing field's path under "arguments".
  if (auto problem = checkSchema(spec->inputSchema(), arguments, "arguments")) {
    fault = invalidParams(id, problem->field, problem->problem);
    return {};
  }
  return resultOf(tools_.run(spec->name, arguments));
}

}  // namespace tarnwick::mcp
