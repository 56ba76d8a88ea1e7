/*
 * Reads one input line as a Message, a ProtocolError or a ClientResponse, and writes result and
 * error answers back as single JSON lines. parseMessage checks in a fixed order: syntax, object
 * shape, id, jsonrpc, method, then params. This way every error found after the id carries that id
 * back to the peer.
 */
#include "mcp/message.h"

#include <fmt/format.h>

#include <utility>

namespace tarnwick::mcp {
namespace {

// Ids are echoed back: only the kinds a peer may send are accepted.
bool isValidID(const Json& id) {
  // Floats, null, booleans, arrays and objects are rejected, so an id of 1.5 gets an error with a
  // null id.
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

ProtocolError invalid(Json id, std::string message, std::optional<std::string> field = std::nullopt) {
  return {std::move(id), kInvalidRequest, std::move(message), std::move(field)};
}

std::string dumpLine(const Json& value) {
  // Texts that are not UTF-8 never reach an answer unescaped; replace rather than throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Parsed parseMessage(std::string_view line) {
  // Exceptions are turned off, so bad syntax gives a discarded value rather than a throw. This
  // keeps parseMessage from throwing.
  Json value = Json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded())
    return ProtocolError{nullptr, kParseError, "Parse error: the line is not one JSON value", {}};
  if (value.is_array()) return invalid(nullptr, "Invalid Request: batches are not supported");
  if (!value.is_object()) return invalid(nullptr, "Invalid Request: a message is a JSON object");

  Json id = nullptr;
  const auto idMember = value.find("id");
  const bool hasID = idMember != value.end();
  if (hasID) {
    if (!isValidID(*idMember))
      return invalid(nullptr, "Invalid Request: id must be a string or an integer", "id");
    id = *idMember;
  }
  const auto version = value.find("jsonrpc");
  // The id is read before this check, so a wrong or missing jsonrpc is answered with the sender's
  // id.
  if (version == value.end() || *version != "2.0") {
    return invalid(id, "Invalid Request: jsonrpc must be \"2.0\"", "jsonrpc");
  }
  const auto method = value.find("method");
  if (method == value.end()) {
    // A message with an id and a result or error but no method is a reply to the server and is
    // dropped. Without an id, the same message is an invalid request.
    if (hasID && (value.contains("result") || value.contains("error"))) return ClientResponse{};
    return invalid(id, "Invalid Request: method is missing", "method");
  }
  if (!method->is_string()) return invalid(id, "Invalid Request: method must be a string", "method");

  Message message{hasID ? std::optional<Json>(id) : std::nullopt, method->get<std::string>(), Json::object()};
  // A params of null counts as absent. An array or scalar gets kInvalidParams rather than
  // kInvalidRequest.
  if (const auto params = value.find("params"); params != value.end() && !params->is_null()) {
    if (!params->is_object())
      return ProtocolError{id, kInvalidParams, "Invalid params: params must be an object", "params"};
    message.params = std::move(*params);
  }
  return message;
}

ProtocolError oversizedLine() {
  return invalid(nullptr, fmt::format("Invalid Request: message longer than {} bytes", kMaxMessageBytes));
}

std::string resultLine(const Json& id, Json result) {
  Json answer;
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return dumpLine(answer);
}

std::string errorLine(const ProtocolError& error) {
  Json answer;
  answer["jsonrpc"] = "2.0";
  answer["id"] = error.id;
  answer["error"]["code"] = error.code;
  answer["error"]["message"] = error.message;
  if (error.field) answer["error"]["data"]["field"] = *error.field;
  return dumpLine(answer);
}

}  // namespace tarnwick::mcp
