#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/json_codec.h"

namespace tarnwick::mcp {

using Json = api::Json;

/// JSON-RPC 2.0 error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

/// The longest message line the server reads, newline excluded.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

/// A request (with an id) or a notification (without one).
struct Message {
  std::optional<Json> id;  ///< a string or an integer; none for a notification
  std::string method;
  Json params = Json::object();  ///< always an object; empty when the message had none
};

/// A message that gets an error answer instead of being handled.
struct ProtocolError {
  Json id;  ///< the request's id when it could be read, else null
  int code = kInvalidRequest;
  std::string message;
  std::optional<std::string> field;  ///< the offending member, sent as error.data.field
};

/// An answer from the client to a request of ours: there are none, so it is dropped.
struct ClientResponse {};

using Parsed = std::variant<Message, ProtocolError, ClientResponse>;

/// Reads one line of input (without its newline) as a JSON-RPC 2.0 message.
/// Never throws; any bytes give one of the three outcomes.
Parsed parseMessage(std::string_view line);

/// The error answered to a line longer than kMaxMessageBytes.
ProtocolError oversizedLine();

/// One answer line (without the newline): a result, or an error.
std::string resultLine(const Json& id, Json result);
std::string errorLine(const ProtocolError& error);

}  // namespace tarnwick::mcp
