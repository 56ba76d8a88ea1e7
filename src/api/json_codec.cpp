/*
 * Implements the JSON helpers the API records rely on: parsing, case-blind member lookup, money
 * numbers, and the per-type decoders that ObjectReader feeds. Each decoder leaves its field
 * untouched on null and reports a mismatched type as "expected X, got Y". ObjectReader keeps only
 * the first such error, so decoding still runs through every member.
 */
#include "api/json_codec.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace tarnwick::api {
namespace {

// Only ASCII letters are folded; every other byte, UTF-8 included, must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

tl::unexpected<Error> wrongType(const char* expected, const Json& value) {
  return fail(std::string("expected ") + expected + ", got " + value.type_name());
}

}  // namespace

const Json* findMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [key, value] : object.items()) {
    // The loop does not stop at a match, so when both "Email" and "email" are present the later
    // one wins.
    if (equalsIgnoringCase(key, name)) found = &value;
  }
  return found;
}

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Result<Json> parseFirstJsonValue(std::string_view text) {
  // A stream parse stops after the first complete value, so `{"a":1} trailing` yields {"a":1},
  // where parseJson would reject the same text.
  std::istringstream in{std::string(text)};
  Json value;
  try {
    in >> value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return value;
}

Json jsonNumber(double value) {
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  // Whole values below 2^53 convert to int64 exactly and are written without a fraction, so 5.0
  // becomes 5; 5.5, NaN, infinities and larger magnitudes stay doubles.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kExactIntegers) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

Status decodeValue(const Json& value, std::string& field) {
  if (value.is_null()) return {};
  if (!value.is_string()) return wrongType("a string", value);
  field = value.get<std::string>();
  return {};
}

Status decodeValue(const Json& value, bool& field) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return wrongType("a boolean", value);
  field = value.get<bool>();
  return {};
}

Status decodeValue(const Json& value, std::int64_t& field) {
  if (value.is_null()) return {};
  // Checked first because is_number_integer also holds for unsigned values, and get<int64_t> would
  // turn 9223372036854775808 into a negative number.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("number " + value.dump() + " out of range");
    }
    field = static_cast<std::int64_t>(number);
    return {};
  }
  if (!value.is_number_integer()) return wrongType("an integer", value);
  field = value.get<std::int64_t>();
  return {};
}

Status decodeValue(const Json& value, double& field) {
  if (value.is_null()) return {};
  if (!value.is_number()) return wrongType("a number", value);
  field = value.get<double>();
  return {};
}

ObjectReader::ObjectReader(const Json& value) : value_(value) {
  // Null counts as an absent object. Any other non-object is noted, and later reads find nothing
  // because findMember returns null for a non-object.
  if (!value.is_null() && !value.is_object()) note(Error(std::string("expected an object, got ") + value.type_name()));
}

Status ObjectReader::status() const {
  if (firstError_) return fail(*firstError_);
  return {};
}

std::string ObjectReader::memberLabel(std::string_view name) { return "member \"" + std::string(name) + "\""; }

void ObjectReader::note(Error error) {
  if (!firstError_) firstError_ = std::move(error);
}

}  // namespace tarnwick::api
