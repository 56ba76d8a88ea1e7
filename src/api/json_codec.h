#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace tarnwick::api {

/// JSON as the service speaks it; members keep the order they were written in.
using Json = nlohmann::ordered_json;

/// The last member of `object` whose name equals `name` without regard to
/// ASCII case, or null when there is none (or `object` is not an object).
const Json* findMember(const Json& object, std::string_view name);

/// Parses a whole JSON document; anything after the value is an error.
Result<Json> parseJson(std::string_view text);

/// Parses the first JSON value of `text` and ignores what follows it; empty
/// input is an error.
Result<Json> parseFirstJsonValue(std::string_view text);

/// A JSON number for a money amount: whole amounts are written without a
/// fraction ("5", not "5.0").
Json jsonNumber(double value);

// Decoding a value into a field. Null leaves a field as it was (an optional
// or a vector is emptied); a value of the wrong type is an error.
Status decodeValue(const Json& value, std::string& field);
Status decodeValue(const Json& value, bool& field);
Status decodeValue(const Json& value, std::int64_t& field);
Status decodeValue(const Json& value, double& field);
template <class T>
Status decodeValue(const Json& value, std::optional<T>& field);
template <class T>
Status decodeValue(const Json& value, std::vector<T>& field);

/// Fills a record's fields from a JSON object: unknown members are ignored,
/// absent members leave fields as they were, names match without regard to
/// case. Every field is read; the first failure is kept.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& value);

  template <class T>
  void read(std::string_view name, T& field) {
    const Json* member = findMember(value_, name);
    if (member == nullptr) return;
    if (Status done = decodeValue(*member, field); !done) note(done.error().wrap(memberLabel(name)));
  }

  [[nodiscard]] Status status() const;

 private:
  static std::string memberLabel(std::string_view name);
  void note(Error error);

  const Json& value_;
  std::optional<Error> firstError_;
};

/// Decodes a whole record from a JSON value.
template <class Record>
Status decodeRecord(const Json& value, Record& record) {
  return decodeValue(value, record);
}

template <class T>
Status decodeValue(const Json& value, std::optional<T>& field) {
  if (value.is_null()) {
    field.reset();
    return {};
  }
  T decoded{};
  if (Status done = decodeValue(value, decoded); !done) return done;
  field = std::move(decoded);
  return {};
}

template <class T>
Status decodeValue(const Json& value, std::vector<T>& field) {
  if (value.is_null()) {
    field.clear();
    return {};
  }
  if (!value.is_array()) return fail(std::string("expected an array, got ") + value.type_name());
  std::vector<T> decoded(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (Status done = decodeValue(value[i], decoded[i]); !done) return done;
  }
  field = std::move(decoded);
  return {};
}

// Encoding: records provide `Json toJson(const Record&)`.
template <class T>
Json toJson(const std::vector<T>& values) {
  Json array = Json::array();
  for (const T& value : values) array.push_back(toJson(value));
  return array;
}

template <class T>
Json toJson(const std::optional<T>& value) {
  return value ? toJson(*value) : Json(nullptr);
}

}  // namespace tarnwick::api
