/*
 * Checks a tool's arguments against a small subset of JSON Schema and stops at the first mismatch.
 * checkSchema checks type, then enum, and hands objects to checkMembers. checkMembers checks
 * required names, then recurses into each member through properties or additionalProperties,
 * building dotted field paths on the way down.
 */
#include "mcp/schema_check.h"

#include <fmt/format.h>

namespace tarnwick::mcp {
namespace {

bool hasType(const Json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "string") return value.is_string();
  // Any type name outside these five fails every value.
  if (type == "integer") return value.is_number_integer() || value.is_number_unsigned();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  return false;
}

// This gives messages such as "must be an integer" and "must be a string".
const char* article(const std::string& type) {
  return type == "integer" || type == "object" ? "an" : "a";
}

std::string childPath(const std::string& path, const std::string& name) {
  // The top level has an empty path, so a member shows as "country", and one level down as
  // "headers.Accept".
  return path.empty() ? name : fmt::format("{}.{}", path, name);
}

std::optional<SchemaFault> checkMembers(const Json& schema, const Json& value, const std::string& path) {
  // The static empty object gives a schema without properties something to search that outlives
  // the call.
  static const Json kNoProperties = Json::object();
  const auto properties = schema.find("properties");
  const Json& known = properties == schema.end() ? kNoProperties : *properties;
  if (const auto required = schema.find("required"); required != schema.end()) {
    // Required names are checked before any member, in the order the schema lists them.
    for (const Json& name : *required) {
      if (!value.contains(name.get<std::string>())) {
        return SchemaFault{childPath(path, name.get<std::string>()), "is required"};
      }
    }
  }
  const auto additional = schema.find("additionalProperties");
  // A member with no schema of its own is checked against additionalProperties when that is an
  // object, and rejected when it is false. When additionalProperties is absent or true, the member
  // is let through unchecked.
  for (const auto& [name, member] : value.items()) {
    const std::string memberPath = childPath(path, name);
    if (const auto property = known.find(name); property != known.end()) {
      if (auto fault = checkSchema(*property, member, memberPath)) return fault;
    } else if (additional != schema.end() && additional->is_object()) {
      if (auto fault = checkSchema(*additional, member, memberPath)) return fault;
    } else if (additional != schema.end() && *additional == false) {
      return SchemaFault{memberPath, "is not an argument of this tool"};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SchemaFault> checkSchema(const Json& schema, const Json& value, const std::string& path) {
  if (const auto type = schema.find("type"); type != schema.end()) {
    const std::string expected = type->get<std::string>();
    if (!hasType(value, expected))
      return SchemaFault{path, fmt::format("must be {} {}", article(expected), expected)};
  }
  if (const auto choices = schema.find("enum"); choices != schema.end()) {
    bool listed = false;
    for (const Json& choice : *choices) listed = listed || choice == value;
    if (!listed) {
      std::string names;
      // For connect's ip_type, this reads "must be one of residential, datacenter, mix".
      for (const Json& choice : *choices) names += (names.empty() ? "" : ", ") + choice.get<std::string>();
      return SchemaFault{path, "must be one of " + names};
    }
  }
  if (value.is_object()) return checkMembers(schema, value, path);
  return std::nullopt;
}

}  // namespace tarnwick::mcp
