#pragma once

#include <string>

namespace tarnwick::api {

/// A refusal by the service: an answer with HTTP status 400 or above.
/// It travels as the detail of a tarnwick::Error whose text is Error().
struct APIError {
  int StatusCode = 0;   ///< HTTP status of the answer
  std::string Message;  ///< the service's explanation (JSON "message"); may be empty
  std::string Code;     ///< the service's error code (JSON "code"); may be empty

  /// Message, or "API error: HTTP <status>" when it is empty.
  [[nodiscard]] std::string Error() const;
  /// Message, or a generic request to try again when it is empty.
  [[nodiscard]] std::string UserMessage() const;
  /// True for 401 and 403.
  [[nodiscard]] bool IsAuthError() const;
  /// True when Code is "insufficient_balance".
  [[nodiscard]] bool IsInsufficientBalance() const;
  /// True when Code is "no_nodes_available".
  [[nodiscard]] bool IsNoNodes() const;
};

/// Service error codes the program acts on.
inline constexpr const char* kCodeInsufficientBalance = "insufficient_balance";
inline constexpr const char* kCodeNoNodes = "no_nodes_available";
inline constexpr const char* kCodeNotFound = "not_found";
inline constexpr const char* kCodeNoAlternatives = "no_alternatives";

}  // namespace tarnwick::api
