/*
 * Interprets a service refusal. Its display texts fall back to fixed wording when the service sent
 * no message, and its status and code classify the refusal.
 */
#include "api/api_error.h"

#include <fmt/format.h>

namespace tarnwick::api {

std::string APIError::Error() const {
  if (!Message.empty()) return Message;
  return fmt::format("API error: HTTP {}", StatusCode);
}

std::string APIError::UserMessage() const {
  if (!Message.empty()) return Message;
  return "Something went wrong. Try again.";
}

bool APIError::IsAuthError() const { return StatusCode == 401 || StatusCode == 403; }

bool APIError::IsInsufficientBalance() const { return Code == kCodeInsufficientBalance; }

bool APIError::IsNoNodes() const { return Code == kCodeNoNodes; }

}  // namespace tarnwick::api
