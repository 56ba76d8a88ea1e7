#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tarnwick::sim {

/// One header line of an HTTP head.
struct HeaderField {
  std::string name;
  std::string value;
};

/// The header lines of a head, in the order they came.
struct HeaderFields {
  std::vector<HeaderField> list;

  /// The value of the first field with this name (matched without regard to case), or null.
  [[nodiscard]] const std::string* find(std::string_view name) const;
  /// Drops every field with this name (matched without regard to case).
  void remove(std::string_view name);
  /// Appends a field.
  void add(std::string name, std::string value);
  /// The fields as "name: value\r\n" lines.
  [[nodiscard]] std::string format() const;
};

/// A parsed request head: "METHOD target VERSION" and its fields.
struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  HeaderFields fields;
};

/// A parsed response head: "VERSION code reason" and its fields.
struct ResponseHead {
  std::string version;
  int status = 0;
  std::string reason;
  HeaderFields fields;
};

/// Parses a request head that ends with its blank line.
Result<RequestHead> parseRequestHead(std::string_view head);

/// Parses a response head that ends with its blank line.
Result<ResponseHead> parseResponseHead(std::string_view head);

/// The token of a "Basic" proxy credential whose user name is "_", or nothing.
std::optional<std::string> proxyToken(std::string_view authorization);

/// A complete response head with the given extra fields, "Content-Length" and
/// "Connection: close", followed by the body.
std::string closingReply(int status, std::string_view reason, const HeaderFields& fields,
                         std::string_view body = {});

}  // namespace tarnwick::sim
